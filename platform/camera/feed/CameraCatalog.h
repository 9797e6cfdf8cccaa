// The source streams the camera service publishes, read from its device list,
// each with its device's name and UID and its active format.
#pragma once

#include "platform/camera/common/Status.h"
#include "platform/camera/feed/SourceFormat.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace camera::feed {

struct CameraSource {
    hardware::ObjectID device = hardware::kUnknownObject;
    hardware::ObjectID stream = hardware::kUnknownObject;
    std::string uid;  // the device's UID
    std::string name; // the device's name, as camera applications show it
    // Which of the device's source streams this is, from 0.
    size_t sourceIndex = 0;
    // The active format; nothing while it is one no reader is offered.
    std::optional<SourceFormat> format;

    friend bool operator==(const CameraSource&, const CameraSource&) = default;
};

// Every source stream of every device, in the service's order, read over the
// process's shared connection. A device that vanishes while it is read is
// left out; the call fails only when the device list itself cannot be read.
Status readCameraSources(std::vector<CameraSource>& sources);

// "Cannot read the camera list: " and why, for a failed readCameraSources().
std::string cameraListFailure(Status status);

} // namespace camera::feed
