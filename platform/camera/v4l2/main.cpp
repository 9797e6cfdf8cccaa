// camera-v4l2: writes every camera of the camera service that has a
// v4l2loopback device to it, so that programs which open only /dev/video*
// can select it. Runs until SIGTERM or SIGINT; waits for the service and for
// the devices when they are not there yet.
#include "platform/camera/feed/PublisherLoop.h"
#include "platform/camera/v4l2/DevicePaths.h"
#include "platform/camera/v4l2/LoopbackPublisher.h"
#include "platform/camera/v4l2/PublisherLog.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

using namespace camera::v4l2;

namespace {

const char* kUsage = "Usage: camera-v4l2 [--devices FILE]\n"
                     "Writes each camera of the camera service to the v4l2loopback device labelled with its name,\n"
                     "or to the device FILE names for it (lines \"camera name = /dev/videoN\"; by default\n"
                     "$XDG_CONFIG_HOME/camera-v4l2/devices), until it receives SIGTERM or SIGINT.\n";

} // namespace

int main(int argc, char** argv)
{
    LoopbackPublisher::Options options;
    options.devicePathsFile = defaultDevicePathsFile();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--devices") == 0 && i + 1 < argc) {
            options.devicePathsFile = argv[++i];
            continue;
        }
        std::fprintf(stderr, "camera-v4l2: unknown argument \"%s\"\n%s", argv[i], kUsage);
        return 2;
    }

    camera::feed::blockStopSignals();

    try {
        LoopbackPublisher publisher(options);
        publisherLog().notice("Started");
        camera::feed::runRounds([&] { return publisher.tick(); });
        publisherLog().notice("Stopping");
    } catch (const std::exception& error) {
        publisherLog().fault(std::string("Cannot run: ") + error.what());
        return 1;
    }
    return 0;
}
