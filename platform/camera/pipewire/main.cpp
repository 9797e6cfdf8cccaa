// camera-pipewire: publishes every source stream of the camera service as a
// PipeWire camera, so that any camera application can select it. Runs until
// SIGTERM or SIGINT; waits for PipeWire when it is not running yet.
#include "platform/camera/pipewire/CameraPublisher.h"
#include "platform/camera/pipewire/PipeWireSession.h"
#include "platform/camera/pipewire/PublisherLog.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>

using namespace camera::pipewire;

namespace {

const char* kUsage = "Usage: camera-pipewire\n"
                     "Publishes every camera source stream of the camera service as a PipeWire video source\n"
                     "(media.role Camera) until it receives SIGTERM or SIGINT.\n";

timespec toTimespec(std::chrono::milliseconds wait)
{
    return {static_cast<time_t>(wait.count() / 1000), static_cast<long>(wait.count() % 1000) * 1'000'000};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? 0 : 2;
    }

    // Before any thread starts, so that every thread inherits the mask and
    // the signals are taken only where the main loop waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    pw_init(&argc, &argv);
    int status = 0;
    try {
        PipeWireSession session;
        CameraPublisher publisher(session);
        publisherLog().notice("Started");
        for (;;) {
            const timespec wait = toTimespec(publisher.tick());
            int signal = sigtimedwait(&stopSignals, nullptr, &wait);
            if (signal == SIGTERM || signal == SIGINT)
                break;
        }
        publisherLog().notice("Stopping");
    } catch (const std::exception& error) {
        publisherLog().fault(std::string("Cannot run: ") + error.what());
        status = 1;
    }
    pw_deinit();
    return status;
}
