// The PipeWire node name a camera source stream is published under.
#pragma once

#include "platform/camera/feed/CameraCatalog.h"

#include <string>
#include <string_view>

namespace camera::pipewire {

// "camera-service." and the UID with every character outside [A-Za-z0-9._-]
// made '_', at most 100 characters of it; a device's second and later
// source streams add "-2", "-3", ...
std::string nodeNameForDevice(std::string_view deviceUID, hardware::ObjectID device, size_t sourceIndex);

inline std::string nodeNameOf(const feed::CameraSource& source)
{
    return nodeNameForDevice(source.uid, source.device, source.sourceIndex);
}

} // namespace camera::pipewire
