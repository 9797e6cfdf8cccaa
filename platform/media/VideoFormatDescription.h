// VideoFormatDescription: what a picture is (pixel-format code, width,
// height), without its pixels.
#pragma once

#include <cstdint>
#include <optional>

namespace media {

class PixelBuffer;

class VideoFormatDescription {
public:
    // Empty for a zero size.
    static std::optional<VideoFormatDescription> create(uint32_t pixelFormat, int32_t width, int32_t height);
    static VideoFormatDescription forImageBuffer(const PixelBuffer& buffer);

    uint32_t mediaSubtype() const { return pixelFormat_; }
    uint32_t pixelFormat() const { return pixelFormat_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    bool matches(const PixelBuffer& buffer) const;

    friend bool operator==(const VideoFormatDescription&, const VideoFormatDescription&) = default;

private:
    VideoFormatDescription(uint32_t pixelFormat, int32_t width, int32_t height)
        : pixelFormat_(pixelFormat), width_(width), height_(height)
    {
    }

    uint32_t pixelFormat_;
    int32_t width_;
    int32_t height_;
};

} // namespace media
