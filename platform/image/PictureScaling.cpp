/*
 * Scales pictures and places them inside BGRA destinations with libyuv. stretchFill separates the
 * three colour channels, runs each through scalePlane and merges them again with opaque alpha.
 * fitWithBars combines the parts: fittedRect finds the centred rectangle, subPlane narrows the
 * destination to it, stretchFill fills it, and paintBarsAround blackens what is left. Rectangles
 * are in pixels from the destination's top-left corner.
 */
#include "platform/image/PictureScaling.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

namespace {

// libyuv's ARGB is B, G, R, A in memory: opaque black.
constexpr std::uint32_t kOpaqueBlack = 0xff000000;

void paintBlack(Plane destination, PictureRect rect)
{
    // Where the picture touches an edge, the bar has zero width or height and is skipped.
    if (rect.width > 0 && rect.height > 0)
        libyuv::ARGBRect(destination.data, static_cast<int>(destination.bytesPerRow), rect.x, rect.y, rect.width,
                         rect.height, kOpaqueBlack);
}

// Nearest integer to numerator / denominator, both positive.
int roundedQuotient(std::int64_t numerator, std::int64_t denominator)
{
    // Adding half the denominator before dividing rounds halves up; doubling both sides keeps that
    // half exact. For 10 / 4 this is (20 + 4) / 8 = 3.
    return static_cast<int>((2 * numerator + denominator) / (2 * denominator));
}

} // namespace

PictureRect fittedRect(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight)
{
    // An empty rectangle for an empty source or target, which also keeps zero out of the divisions
    // below.
    if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0)
        return {};
    // Compare the two scales targetWidth / sourceWidth and targetHeight /
    // sourceHeight exactly, in integers.
    const bool widthLimits = static_cast<std::int64_t>(targetWidth) * sourceHeight
        <= static_cast<std::int64_t>(targetHeight) * sourceWidth;
    // Starts as the whole target; the side that does not limit the scale is then shortened.
    // 1920x1080 into 640x480 compares 691,200 with 921,600, so the width limits: the height
    // becomes 360 and y becomes 60.
    PictureRect rect { 0, 0, targetWidth, targetHeight };
    if (widthLimits) {
        // Without the lower bound a very flat picture would vanish: 10000x1 into 100x100 rounds to
        // a height of 0 and is raised to 1.
        rect.height = std::clamp(
            roundedQuotient(static_cast<std::int64_t>(sourceHeight) * targetWidth, sourceWidth), 1, targetHeight);
        // An odd remainder puts the extra row below the picture: 119 spare rows become 59 above
        // and 60 below.
        rect.y = (targetHeight - rect.height) / 2;
    } else {
        // The tall case: 1080x1920 into 640x480 gets a width of 270 and an x of 185.
        rect.width = std::clamp(
            roundedQuotient(static_cast<std::int64_t>(sourceWidth) * targetHeight, sourceHeight), 1, targetWidth);
        rect.x = (targetWidth - rect.width) / 2;
    }
    return rect;
}

Plane subPlane(Plane plane, PictureRect rect)
{
    // The result points into the same memory and keeps the full plane's stride, so stepping a row
    // still lands in the right column. The rectangle is not checked here; it must lie within the
    // plane.
    return { plane.row(rect.y) + static_cast<std::ptrdiff_t>(rect.x) * kBgraBytesPerPixel, plane.bytesPerRow,
             rect.width, rect.height };
}

void paintBarsAround(Plane destination, PictureRect picture)
{
    const int right = picture.x + picture.width;
    const int bottom = picture.y + picture.height;
    // The top and bottom bars span the full width and the side bars just the picture's rows, so
    // the four never overlap each other or the picture.
    paintBlack(destination, { 0, 0, destination.width, picture.y });
    paintBlack(destination, { 0, bottom, destination.width, destination.height - bottom });
    paintBlack(destination, { 0, picture.y, picture.x, picture.height });
    paintBlack(destination, { right, picture.y, destination.width - right, picture.height });
}

ImageStatus scalePlane(ConstPlane source, Plane destination)
{
    if (!source.isUsable(1) || !destination.isUsable(1))
        return ImageStatus::failure("scaling: unusable source or destination plane");
    // When shrinking strongly, the box filter averages the source samples under each output
    // sample, so fine detail does not turn into flicker or jagged edges.
    libyuv::ScalePlane(source.data, static_cast<int>(source.bytesPerRow), source.width, source.height,
                       destination.data, static_cast<int>(destination.bytesPerRow), destination.width,
                       destination.height, libyuv::kFilterBox);
    return imageSuccess();
}

ImageStatus stretchFill(ConstPlane source, Plane destination)
{
    if (!source.isUsable(kBgraBytesPerPixel) || !destination.isUsable(kBgraBytesPerPixel))
        return ImageStatus::failure("scaling: unusable source or destination plane");

    // Not libyuv's ARGBScale: its filtered BGRA path weighs neighbours by
    // 127/128 in all, so white comes out as 253 and opaque pixels lose alpha.
    constexpr int kColours = 3;
    // Widened before multiplying, so the area is not computed in int.
    const std::size_t sourceArea = static_cast<std::size_t>(source.width) * source.height;
    const std::size_t destinationArea = static_cast<std::size_t>(destination.width) * destination.height;
    // One block holds three source-sized planes followed by three destination-sized ones. Scaling
    // 4x2 to 2x1 takes (8 + 2) * 3 = 30 bytes, with the scaled planes at offsets 24, 26 and 28.
    std::vector<std::uint8_t> memory((sourceArea + destinationArea) * kColours);
    Plane channels[kColours];
    Plane scaled[kColours];
    for (int i = 0; i < kColours; ++i) {
        channels[i] = { memory.data() + i * sourceArea, source.width, source.width, source.height };
        scaled[i] = { memory.data() + kColours * sourceArea + i * destinationArea, destination.width,
                      destination.width, destination.height };
    }

    // The source's alpha is dropped through the null plane. The channel order has to match the
    // merge below, or colours would be swapped.
    libyuv::SplitARGBPlane(source.data, static_cast<int>(source.bytesPerRow), channels[0].data, source.width,
                           channels[1].data, source.width, channels[2].data, source.width, nullptr, 0, source.width,
                           source.height);
    for (int i = 0; i < kColours; ++i) {
        // The channels share one geometry and filter, so they stay aligned when merged.
        if (ImageStatus done = scalePlane(channels[i], scaled[i]); !done)
            return done;
    }
    // No alpha plane: libyuv fills alpha opaque.
    libyuv::MergeARGBPlane(scaled[0].data, destination.width, scaled[1].data, destination.width, scaled[2].data,
                           destination.width, nullptr, 0, destination.data,
                           static_cast<int>(destination.bytesPerRow), destination.width, destination.height);
    return imageSuccess();
}

ImageStatus fitWithBars(ConstPlane source, Plane destination)
{
    if (!source.isUsable(kBgraBytesPerPixel) || !destination.isUsable(kBgraBytesPerPixel))
        return ImageStatus::failure("scaling: unusable source or destination plane");

    const PictureRect picture = fittedRect(source.width, source.height, destination.width, destination.height);
    // Scaled straight into the destination's memory, without an intermediate picture. On failure
    // the bars are left unpainted.
    if (ImageStatus scaled = stretchFill(source, subPlane(destination, picture)); !scaled)
        return scaled;
    // Only the bars are painted; the picture covers the rest.
    paintBarsAround(destination, picture);
    return imageSuccess();
}

} // namespace platform
