/*
 * Describes a picture by pixel format and size, and compares that with a buffer.
 */
#include "platform/media/VideoFormatDescription.h"

#include "platform/media/PixelBuffer.h"

namespace media {

std::optional<VideoFormatDescription> VideoFormatDescription::create(uint32_t pixelFormat, int32_t width,
                                                                     int32_t height)
{
    // Negative sizes are refused as well as zero; the pixel format code is taken unchecked.
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return VideoFormatDescription(pixelFormat, width, height);
}

VideoFormatDescription VideoFormatDescription::forImageBuffer(const PixelBuffer& buffer)
{
    return VideoFormatDescription(buffer.pixelFormat(), static_cast<int32_t>(buffer.width()),
                                  static_cast<int32_t>(buffer.height()));
}

bool VideoFormatDescription::matches(const PixelBuffer& buffer) const
{
    // Compares format, width and height, but not row strides or plane offsets.
    return *this == forImageBuffer(buffer);
}

} // namespace media
