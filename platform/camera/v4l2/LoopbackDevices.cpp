/*
 * Lists the loopback devices and picks one for a camera. Names are first filtered through sysfs,
 * then sorted, and what is left is opened and queried by probe(), which confirms the driver and
 * reads the label and capabilities. deviceForCamera() then works on that list alone and opens
 * nothing, so its answer is as old as the list.
 */
#include "platform/camera/v4l2/LoopbackDevices.h"

#include "platform/media/UniqueFd.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace camera::v4l2 {

namespace {

constexpr std::string_view kLoopbackDriver = "v4l2 loopback";

std::optional<LoopbackDevice> probe(const std::string& path)
{
    media::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    v4l2_capability capability {};
    if (::ioctl(fd.get(), VIDIOC_QUERYCAP, &capability) != 0)
        return std::nullopt;
    auto text = [](const uint8_t* field, size_t size) {
        const char* chars = reinterpret_cast<const char*>(field);
        // The field has a fixed size, and strnlen keeps the read inside it even when no
        // terminating zero is found.
        return std::string(chars, strnlen(chars, size));
    };
    if (text(capability.driver, sizeof capability.driver) != kLoopbackDriver)
        return std::nullopt;
    // device_caps describes this one node, while the capabilities field covers the whole physical
    // device.
    const uint32_t caps = capability.device_caps;
    LoopbackDevice device;
    device.path = path;
    device.label = text(capability.card, sizeof capability.card);
    // A device made with exclusive capabilities offers output only while
    // no one writes to it. (One made without offers both, and tells nothing.)
    device.hasOtherWriter = (caps & V4L2_CAP_VIDEO_CAPTURE) && !(caps & V4L2_CAP_VIDEO_OUTPUT);
    return device;
}

int videoNumber(const std::string& name)
{
    // Callers pass names already checked to be "video" followed by digits.
    return std::atoi(name.c_str() + std::strlen("video"));
}

} // namespace

std::vector<LoopbackDevice> findLoopbackDevices(const std::string& sysfsDirectory, const std::string& deviceDirectory)
{
    std::vector<std::string> names;
    std::error_code error;
    // With the error code given, a sysfs directory that cannot be opened yields an empty list
    // instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(sysfsDirectory, error)) {
        const std::string name = entry.path().filename().string();
        const bool numbered = name.starts_with("video") && name.size() > 5
            && std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; });
        // Only loopback devices have this attribute.
        if (numbered && std::filesystem::exists(entry.path() / "max_openers", error))
            names.push_back(name);
    }
    // Sorted by number, because as text "video10" would come before "video2".
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return videoNumber(a) < videoNumber(b); });
    std::vector<LoopbackDevice> devices;
    for (const auto& name : names)
        if (auto device = probe(deviceDirectory + "/" + name))
            devices.push_back(std::move(*device));
    return devices;
}

std::optional<LoopbackDevice> deviceForCamera(const std::string& cameraName,
                                              const std::vector<LoopbackDevice>& devices,
                                              const std::map<std::string, std::string>& configuredPaths)
{
    // A configured path settles the matter: if it is not in the list the answer is nothing, even
    // when another device carries the camera's label. Paths are compared as text, so the setting
    // must have the form findLoopbackDevices() builds, such as /dev/video7.
    if (auto configured = configuredPaths.find(cameraName); configured != configuredPaths.end()) {
        auto device = std::find_if(devices.begin(), devices.end(),
                                   [&](const LoopbackDevice& each) { return each.path == configured->second; });
        return device == devices.end() ? std::nullopt : std::optional(*device);
    }
    std::optional<LoopbackDevice> found;
    for (const auto& device : devices) {
        if (device.label != cameraName)
            continue;
        // Two devices with one label: the user must say which.
        if (found)
            return std::nullopt;
        found = device;
    }
    return found;
}

} // namespace camera::v4l2
