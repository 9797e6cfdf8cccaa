// Turns camera pictures (BGRA, '420v', '420f') into YUYV pictures of a
// device's format: BT.601 with video range, as V4L2 readers assume for YUYV.
#pragma once

#include "platform/camera/v4l2/DeviceFormat.h"
#include "platform/media/PixelBuffer.h"

#include <cstdint>
#include <vector>

namespace camera::v4l2 {

// Bound to the thread that calls it: it keeps scratch planes between calls.
class YuyvConverter {
public:
    // Writes `picture` into `target` (format.sizeImage bytes), scaled to fill
    // the format when the sizes differ. False, with the target untouched,
    // when the picture cannot be read.
    bool convert(media::PixelBuffer& picture, const DeviceFormat& format, uint8_t* target);

    // A black picture, for while the camera sends nothing.
    static void fillBlack(const DeviceFormat& format, uint8_t* target);

private:
    bool convertLocked(media::PixelBuffer& picture, const DeviceFormat& format, uint8_t* target);
    bool toI420(media::PixelBuffer& picture);

    std::vector<uint8_t> argb_;
    std::vector<uint8_t> i420_;
    std::vector<uint8_t> scaled_;
};

} // namespace camera::v4l2
