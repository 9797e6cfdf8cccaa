// The source streams the camera service publishes, read from its device
// list, each with the PipeWire node name and description it is published as.
#pragma once

#include "platform/camera/common/Status.h"
#include "platform/camera/pipewire/VideoFormat.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace camera::pipewire {

struct CameraSource {
    hardware::ObjectID device = hardware::kUnknownObject;
    hardware::ObjectID stream = hardware::kUnknownObject;
    std::string nodeName;
    std::string description; // the device's name
    // The active format; nothing while it is one PipeWire is not offered.
    std::optional<PublishedFormat> format;

    friend bool operator==(const CameraSource&, const CameraSource&) = default;
};

// "camera-service." and the UID with every character outside [A-Za-z0-9._-]
// made '_', at most 100 characters of it; a device's second and later
// source streams add "-2", "-3", ...
std::string nodeNameForDevice(std::string_view deviceUID, hardware::ObjectID device, size_t sourceIndex);

// Every source stream of every device, in the service's order, read over the
// process's shared connection. A device that vanishes while it is read is
// left out; the call fails only when the device list itself cannot be read.
Status readCameraSources(std::vector<CameraSource>& sources);

} // namespace camera::pipewire
