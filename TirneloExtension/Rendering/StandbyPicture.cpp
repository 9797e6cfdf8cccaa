#include "TirneloExtension/Rendering/StandbyPicture.h"

#include <libyuv/planar_functions.h>

#include <cstdint>
#include <cstring>

namespace tirnelo {

namespace {

struct BandColour {
    std::uint8_t bgra[4]; // bytes in memory order
    std::uint8_t luma;
};

constexpr BandColour kBands[kStandbyBandCount] = {
    { { 36, 30, 30, 255 }, 32 },    // near black
    { { 140, 94, 46, 255 }, 64 },   // steel blue
    { { 160, 160, 58, 255 }, 96 },  // teal
    { { 75, 191, 106, 255 }, 128 }, // green
    { { 65, 179, 224, 255 }, 160 }, // amber
    { { 54, 92, 207, 255 }, 192 },  // orange-red
    { { 92, 64, 160, 255 }, 224 },  // plum
    { { 36, 30, 30, 255 }, 32 },    // near black
};

constexpr std::uint8_t kNeutralChroma = 128;

// The first row of band `band`: the smallest row with row * 8 / height == band.
int firstRowOfBand(int band, int height)
{
    return static_cast<int>((static_cast<std::int64_t>(band) * height + kStandbyBandCount - 1) / kStandbyBandCount);
}

// libyuv's ARGB word holds B, G, R, A in memory order on little-endian hosts.
std::uint32_t argbWord(const std::uint8_t (&bgra)[4])
{
    std::uint32_t word;
    std::memcpy(&word, bgra, sizeof word);
    return word;
}

bool hasRows(const platform::Plane &plane)
{
    return plane.data != nullptr && plane.height > 0 && plane.bytesPerRow > 0 && plane.bytesPerRow <= INT32_MAX;
}

template<typename FillBand>
void forEachBand(int height, FillBand fillBand)
{
    for (int band = 0; band < kStandbyBandCount; ++band) {
        const int top = firstRowOfBand(band, height);
        const int bottom = firstRowOfBand(band + 1, height);
        if (bottom > top)
            fillBand(kBands[band], top, bottom - top);
    }
}

} // namespace

void drawStandbyBgra(platform::Plane plane)
{
    if (!hasRows(plane))
        return;
    const int stride = static_cast<int>(plane.bytesPerRow);
    const int wholePixels = stride / platform::kBgraBytesPerPixel;
    const int tailBytes = stride % platform::kBgraBytesPerPixel;
    forEachBand(plane.height, [&](const BandColour &colour, int top, int rows) {
        if (wholePixels > 0)
            libyuv::ARGBRect(plane.data, stride, 0, top, wholePixels, rows, argbWord(colour.bgra));
        // A stride that is not a whole number of pixels ends in part of one.
        for (int y = top; tailBytes > 0 && y < top + rows; ++y)
            std::memcpy(plane.row(y) + wholePixels * platform::kBgraBytesPerPixel, colour.bgra, tailBytes);
    });
}

void drawStandbyNv12(platform::Plane luma, platform::Plane chroma)
{
    if (hasRows(luma)) {
        const int stride = static_cast<int>(luma.bytesPerRow);
        forEachBand(luma.height, [&](const BandColour &colour, int top, int rows) {
            libyuv::SetPlane(luma.row(top), stride, stride, rows, colour.luma);
        });
    }
    if (hasRows(chroma)) {
        const int stride = static_cast<int>(chroma.bytesPerRow);
        libyuv::SetPlane(chroma.data, stride, stride, chroma.height, kNeutralChroma);
    }
}

} // namespace tirnelo
