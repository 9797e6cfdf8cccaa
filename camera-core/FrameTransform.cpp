/*
 * Packs a rotation and two reflections into a small integer, and maps output pixels back to input
 * pixels. The forward order is rotation, then reflections, so the mapping back undoes the
 * reflections first, in output coordinates, and the rotation second. outputSize supplies the
 * extents for the first step, since a quarter turn swaps width and height.
 */
#include "FrameTransform.h"

#include <limits>

namespace tirnelo {

namespace {

constexpr int32_t mirrorBit = 4;
constexpr int32_t flipBit = 8;

using Wide = __int128;

// The limits are compared in 128 bits before narrowing, as the cast alone would drop the high
// bits.
int64_t saturated(Wide value)
{
    constexpr Wide lowest = std::numeric_limits<int64_t>::min();
    constexpr Wide highest = std::numeric_limits<int64_t>::max();
    if (value < lowest)
        return std::numeric_limits<int64_t>::min();
    if (value > highest)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(value);
}

} // namespace

FrameTransform FrameTransform::fromPacked(int32_t packed)
{
    // As unsigned, -1 becomes 4294967295, so one comparison rejects negatives as well as values
    // above 15.
    const uint32_t bits = static_cast<uint32_t>(packed);
    if (bits > 15)
        return identity();
    // For example, 13 = 1 + 4 + 8 gives clockwise90 with both reflections.
    return FrameTransform{
        Rotation::fromIndex(bits),
        (bits & mirrorBit) != 0,
        (bits & flipBit) != 0,
    };
}

int32_t FrameTransform::packed() const
{
    return static_cast<int32_t>(rotation.index()) + (mirroredHorizontally ? mirrorBit : 0)
        + (flippedVertically ? flipBit : 0);
}

bool FrameTransform::isIdentity() const
{
    return rotation == Rotation::none && !mirroredHorizontally && !flippedVertically;
}

Size FrameTransform::outputSize(int64_t inputWidth, int64_t inputHeight) const
{
    if (rotation.swapsDimensions())
        return { inputHeight, inputWidth };
    return { inputWidth, inputHeight };
}

std::optional<AxisReflections> FrameTransform::axisReflections() const
{
    switch (rotation.value()) {
    case Rotation::none:
        return AxisReflections{ mirroredHorizontally, flippedVertically };
    case Rotation::rotate180:
        // A half turn is a left-right plus a top-bottom reflection.
        return AxisReflections{ !mirroredHorizontally, !flippedVertically };
    case Rotation::clockwise90:
    case Rotation::clockwise270:
        break;
    }
    return std::nullopt;
}

Point FrameTransform::sourcePixel(int64_t x, int64_t y, int64_t inputWidth, int64_t inputHeight) const
{
    // 128-bit intermediates cannot overflow from 64-bit inputs; the result is clamped.
    const Size out = outputSize(inputWidth, inputHeight);
    Wide outX = x;
    Wide outY = y;
    if (flippedVertically)
        outY = Wide(out.height) - 1 - outY;
    if (mirroredHorizontally)
        outX = Wide(out.width) - 1 - outX;

    const Wide width = inputWidth;
    const Wide height = inputHeight;
    Wide sourceX = outX;
    Wide sourceY = outY;
    switch (rotation.value()) {
    case Rotation::none:
        break;
    // With a 4x3 input, output (0, 0) comes from (0, 2): the bottom-left corner turns to the top
    // left.
    case Rotation::clockwise90:
        sourceX = outY;
        sourceY = height - 1 - outX;
        break;
    case Rotation::rotate180:
        sourceX = width - 1 - outX;
        sourceY = height - 1 - outY;
        break;
    // With the same 4x3 input, output (0, 0) comes from (3, 0), the top-right corner.
    case Rotation::clockwise270:
        sourceX = width - 1 - outY;
        sourceY = outX;
        break;
    }
    return { saturated(sourceX), saturated(sourceY) };
}

} // namespace tirnelo
