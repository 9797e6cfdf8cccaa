/*
 * Computes the buffer size in size_t, since width times height could overflow an int.
 */
#include "platform/image/BgraImage.h"

namespace platform {

BgraImage::BgraImage(int width, int height)
    : pixels_(std::make_unique_for_overwrite<std::uint8_t[]>(
          static_cast<std::size_t>(width) * height * kBgraBytesPerPixel))
    , width_(width)
    , height_(height)
{
}

} // namespace platform
