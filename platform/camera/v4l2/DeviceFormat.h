// The picture format a loopback device is given for a camera: YUYV (4:2:2,
// Y0 U Y1 V), which every V4L2 reader takes because every USB camera sends
// it, at the camera's size and rate.
#pragma once

#include "platform/camera/feed/SourceFormat.h"

#include <cstdint>
#include <optional>
#include <string>

namespace camera::v4l2 {

struct DeviceFormat {
    uint32_t width = 0; // even: YUYV carries pixels in pairs
    uint32_t height = 0;
    uint32_t bytesPerLine = 0;
    uint32_t sizeImage = 0;
    // Frames per second as a fraction.
    uint32_t rateNumerator = 0;
    uint32_t rateDenominator = 1;

    friend bool operator==(const DeviceFormat&, const DeviceFormat&) = default;
};

// The rate a camera gets when it declares none.
inline constexpr uint32_t kDefaultFramesPerSecond = 30;
// The largest side the loopback module takes by default.
inline constexpr uint32_t kMaxDeviceSide = 8192;

// YUYV at the camera's size, an odd width made even by one column (the
// picture is scaled to it), at the camera's rate or 30 frames a second.
// Nothing for a size no device takes.
std::optional<DeviceFormat> deviceFormatFor(const feed::SourceFormat& source);

// The same format at another size (what a device may already hold).
std::optional<DeviceFormat> deviceFormatOfSize(uint32_t width, uint32_t height, uint32_t rateNumerator,
                                               uint32_t rateDenominator);

// "1280x720 YUYV at 30 fps", for the log.
std::string describe(const DeviceFormat& format);

} // namespace camera::v4l2
