#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/image/Plane.h"

namespace platform {

// An owned BGRA picture with tightly packed rows.
class BgraImage {
public:
    BgraImage() = default;
    // The pixels are left uninitialised: every producer overwrites them all.
    BgraImage(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    std::ptrdiff_t bytesPerRow() const { return static_cast<std::ptrdiff_t>(width_) * kBgraBytesPerPixel; }
    std::size_t byteCount() const { return static_cast<std::size_t>(bytesPerRow()) * height_; }
    bool empty() const { return pixels_ == nullptr; }

    std::uint8_t *data() { return pixels_.get(); }
    const std::uint8_t *data() const { return pixels_.get(); }
    Plane plane() { return { pixels_.get(), bytesPerRow(), width_, height_ }; }
    ConstPlane plane() const { return { pixels_.get(), bytesPerRow(), width_, height_ }; }

private:
    std::unique_ptr<std::uint8_t[]> pixels_;
    int width_ = 0;
    int height_ = 0;
};

} // namespace platform
