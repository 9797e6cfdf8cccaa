/*
 * Builds a node name from a device's UID and the position of its source stream.
 */
#include "platform/camera/pipewire/NodeName.h"

namespace camera::pipewire {

namespace {

constexpr size_t kMaxUIDCharacters = 100;

} // namespace

std::string nodeNameForDevice(std::string_view deviceUID, hardware::ObjectID device, size_t sourceIndex)
{
    std::string name = "camera-service.";
    // Device 7 without a UID becomes "camera-service.device-7".
    if (deviceUID.empty())
        name += "device-" + std::to_string(device);
    for (char c : deviceUID.substr(0, kMaxUIDCharacters)) {
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
            || c == '-';
        name += kept ? c : '_';
    }
    // Index 0 adds nothing and index 1 adds "-2"; the 100-character limit covers the UID alone.
    if (sourceIndex > 0)
        name += "-" + std::to_string(sourceIndex + 1);
    return name;
}

} // namespace camera::pipewire
