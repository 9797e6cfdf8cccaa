#include "app-group-camera/TestPicture.h"

#include <libyuv/planar_functions.h>

#include <cstdint>

namespace halvio {

namespace {

// libyuv's ARGB word: alpha, red, green, blue from the most significant
// byte, which lies in memory as B, G, R, A.
constexpr std::uint32_t opaque(std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    return 0xff000000u | red << 16 | green << 8 | blue;
}

// Two thirds and one third of full scale.
constexpr std::uint32_t kLight = 170;
constexpr std::uint32_t kDark = 85;

constexpr std::uint32_t kUpperBars[] = {
    opaque(255, 255, 255), // white
    opaque(255, 255, 0),   // yellow
    opaque(0, 255, 255),   // cyan
    opaque(0, 255, 0),     // green
    opaque(255, 0, 255),   // magenta
    opaque(255, 0, 0),     // red
    opaque(0, 0, 255),     // blue
    opaque(0, 0, 0),       // black
};

constexpr std::uint32_t kLowerBars[] = {
    opaque(255, 255, 255),         // white
    opaque(kLight, kLight, kLight), // light grey
    opaque(kDark, kDark, kDark),    // dark grey
    opaque(0, 0, 0),               // black
};

constexpr int kUpperRows = 360;

template<std::size_t Count>
void drawBars(platform::Plane frame, const std::uint32_t (&colours)[Count], int top, int rows)
{
    constexpr int barWidth = kCameraFrameWidth / static_cast<int>(Count);
    for (std::size_t bar = 0; bar < Count; ++bar)
        libyuv::ARGBRect(frame.data, static_cast<int>(frame.bytesPerRow), static_cast<int>(bar) * barWidth, top,
                         barWidth, rows, colours[bar]);
}

} // namespace

bool drawTestPicture(platform::Plane frame)
{
    if (!frame.isUsable(platform::kBgraBytesPerPixel) || frame.width != kCameraFrameWidth
        || frame.height != kCameraFrameHeight)
        return false;
    drawBars(frame, kUpperBars, 0, kUpperRows);
    drawBars(frame, kLowerBars, kUpperRows, kCameraFrameHeight - kUpperRows);
    return true;
}

} // namespace halvio
