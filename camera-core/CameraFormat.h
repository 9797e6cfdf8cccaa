#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "FourCharCode.h"
#include "TirneloCoreExport.h"

namespace tirnelo {

// One video format of the camera. Any integers are accepted; callers that
// need a usable picture ask hasValidPixelDimensions().
class TIRNELO_CORE_EXPORT CameraFormat {
public:
    class PixelFormat {
    public:
        enum Value { bgra, nv12 };

        constexpr PixelFormat(Value value) : value_(value) {}

        constexpr Value value() const { return value_; }

        // "BGRA" or "NV12".
        constexpr std::string_view name() const
        {
            return value_ == bgra ? std::string_view("BGRA") : std::string_view("NV12");
        }

        // The platform pixel-format code: 'BGRA' (32-bit BGRA) or '420v'
        // (bi-planar 4:2:0, video range).
        constexpr uint32_t fourCharCode() const
        {
            return value_ == bgra ? tirnelo::fourCharCode("BGRA") : tirnelo::fourCharCode("420v");
        }

        friend constexpr bool operator==(PixelFormat, PixelFormat) = default;

    private:
        Value value_;
    };

    constexpr CameraFormat(int64_t width, int64_t height, PixelFormat pixelFormat, int64_t frameRate)
        : width_(width), height_(height), pixelFormat_(pixelFormat), frameRate_(frameRate)
    {
    }

    constexpr int64_t width() const { return width_; }
    constexpr int64_t height() const { return height_; }
    constexpr PixelFormat pixelFormat() const { return pixelFormat_; }
    constexpr int64_t frameRate() const { return frameRate_; }

    // "1280x720 BGRA 30fps".
    std::string label() const;

    // NV12 also needs even sides: its chroma covers whole 2x2 blocks.
    bool hasValidPixelDimensions() const;

    friend constexpr bool operator==(const CameraFormat &, const CameraFormat &) = default;

private:
    int64_t width_;
    int64_t height_;
    PixelFormat pixelFormat_;
    int64_t frameRate_;
};

} // namespace tirnelo

template<>
struct std::hash<tirnelo::CameraFormat::PixelFormat> {
    size_t operator()(tirnelo::CameraFormat::PixelFormat format) const noexcept
    {
        return std::hash<int>{}(format.value());
    }
};
