// LoopbackPublisher: keeps one CameraOutput for every camera of the camera
// service that has a loopback device. Each round it reads the camera list,
// follows format and stream changes, lets outputs go whose camera or device
// went away, and looks for devices for the cameras that have none yet.
#pragma once

#include "platform/camera/v4l2/CameraOutput.h"

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace camera::v4l2 {

// Bound to the thread that calls tick().
class LoopbackPublisher {
public:
    struct Options {
        std::string devicePathsFile;
        std::string sysfsDirectory = "/sys/class/video4linux";
        std::string deviceDirectory = "/dev";
    };

    explicit LoopbackPublisher(Options options);
    ~LoopbackPublisher();
    LoopbackPublisher(const LoopbackPublisher&) = delete;
    LoopbackPublisher& operator=(const LoopbackPublisher&) = delete;

    // One round; returns how long to wait before the next.
    std::chrono::milliseconds tick();

private:
    void follow(const std::vector<feed::CameraSource>& cameras);
    void findDevices(const std::vector<feed::CameraSource>& cameras);

    const Options options_;
    // By camera name, which is also the device's label.
    std::map<std::string, std::unique_ptr<CameraOutput>> outputs_;
    // How many rounds in a row each output's camera has been missing from the list.
    std::map<std::string, int> missingRounds_;
    bool didLogServiceMissing_ = false;
    bool didLogNoModule_ = false;
    // Conditions logged once until they change, by camera name.
    std::map<std::string, std::string> loggedProblem_;
    std::set<std::string> loggedSettings_;
};

} // namespace camera::v4l2
