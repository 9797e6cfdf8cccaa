// The loopback video devices of this machine, and which of them carries which
// camera: the one the user named for it, else the one whose card label is the
// camera's name.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace camera::v4l2 {

struct LoopbackDevice {
    std::string path;  // /dev/videoN
    std::string label; // the card label it was made with
    // A program other than this one writes to it now (it offers capture and
    // no longer offers output).
    bool hasOtherWriter = false;
};

// Every v4l2loopback device, in the order of their numbers. They are told
// apart from other video devices by the attributes the module gives them in
// sysfs, so that no other camera is opened (which could wake it). Devices
// that cannot be opened or queried are left out.
std::vector<LoopbackDevice> findLoopbackDevices(const std::string& sysfsDirectory = "/sys/class/video4linux",
                                                const std::string& deviceDirectory = "/dev");

// The device for a camera: the configured path when there is one (it must be
// a loopback device), else the only device labelled with the camera's name.
// Nothing when there is no such device, or two with the label.
std::optional<LoopbackDevice> deviceForCamera(const std::string& cameraName,
                                              const std::vector<LoopbackDevice>& devices,
                                              const std::map<std::string, std::string>& configuredPaths);

} // namespace camera::v4l2
