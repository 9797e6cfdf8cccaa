// The user's choice of device for a camera, read from a small text file:
//   # camera name = device path
//   Tirnelo = /dev/video7
// The path after the last '=' (device paths have none), the name before it;
// blanks around both are dropped. A path that is a link counts as the device
// it leads to.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace camera::v4l2 {

struct DevicePaths {
    std::map<std::string, std::string> pathByCamera;
    // One text per line that could not be read, naming the line.
    std::vector<std::string> problems;
};

DevicePaths parseDevicePaths(const std::string& text);

// $XDG_CONFIG_HOME/camera-v4l2/devices, or ~/.config/camera-v4l2/devices.
std::string defaultDevicePathsFile();

// The file's choices; none when it does not exist. A file larger than 64 KiB is
// refused as a whole.
DevicePaths readDevicePaths(const std::string& file);

} // namespace camera::v4l2
