// camera-pipewire: publishes every source stream of the camera service as a
// PipeWire camera, so that any camera application can select it. Runs until
// SIGTERM or SIGINT; waits for PipeWire when it is not running yet.
#include "platform/camera/feed/PublisherLoop.h"
#include "platform/camera/pipewire/CameraPublisher.h"
#include "platform/camera/pipewire/PipeWireSession.h"
#include "platform/camera/pipewire/PublisherLog.h"

#include <cstdio>
#include <cstring>
#include <exception>

using namespace camera::pipewire;

namespace {

const char* kUsage = "Usage: camera-pipewire\n"
                     "Publishes every camera source stream of the camera service as a PipeWire video source\n"
                     "(media.role Camera) until it receives SIGTERM or SIGINT.\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? 0 : 2;
    }

    camera::feed::blockStopSignals();

    pw_init(&argc, &argv);
    int status = 0;
    try {
        PipeWireSession session;
        CameraPublisher publisher(session);
        publisherLog().notice("Started");
        camera::feed::runRounds([&] { return publisher.tick(); });
        publisherLog().notice("Stopping");
    } catch (const std::exception& error) {
        publisherLog().fault(std::string("Cannot run: ") + error.what());
        status = 1;
    }
    pw_deinit();
    return status;
}
