#pragma once

#include <platform/image/BgraImage.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace halvio {

// JPEG bytes shared between the two delivery paths without copying; never changed once made.
using JpegBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

inline JpegBytes makeJpegBytes(std::vector<std::uint8_t> bytes)
{
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

inline bool isEmpty(const JpegBytes &bytes)
{
    return !bytes || bytes->empty();
}

// Pixels shared between the two delivery paths without copying; never changed once made.
using PicturePixels = std::shared_ptr<const platform::BgraImage>;

// One frame as its producer declared it: pixels, pixels, frames per second. Its picture is either
// JPEG data (pushed by the page) or the pixels captured from the page.
struct Frame {
    JpegBytes jpegData;
    PicturePixels pixels;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t fps = 0;
};

} // namespace halvio
