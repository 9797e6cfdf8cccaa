#pragma once

#include <cstdint>
#include <optional>

#include "Geometry.h"
#include "Rotation.h"
#include "TirneloCoreExport.h"

namespace tirnelo {

// The same picture change as a left-right and a top-bottom reflection.
struct AxisReflections {
    bool horizontal = false;
    bool vertical = false;

    friend bool operator==(const AxisReflections &, const AxisReflections &) = default;
};

// The output transform: the input is rotated clockwise first, then reflected
// about the output's own axes. Packed, it is rotation index + 4 x mirror +
// 8 x flip, a value from 0 to 15.
struct TIRNELO_CORE_EXPORT FrameTransform {
    Rotation rotation = Rotation::none;
    bool mirroredHorizontally = false;
    bool flippedVertically = false;

    static constexpr FrameTransform identity() { return {}; }

    // Never fails: any value outside 0...15, negatives included, is the identity.
    static FrameTransform fromPacked(int32_t packed);
    int32_t packed() const;

    // True only for the identity fields; rotate180 with both reflections
    // shows the same picture but is not reported as the identity.
    bool isIdentity() const;

    Size outputSize(int64_t inputWidth, int64_t inputHeight) const;

    // Absent for the quarter turns, which reflections alone cannot express.
    std::optional<AxisReflections> axisReflections() const;

    // The input pixel shown at output pixel (x, y) of an inputWidth x
    // inputHeight picture. Coordinates outside the picture map by the same
    // formulas; results beyond the 64-bit range saturate at its limits.
    Point sourcePixel(int64_t x, int64_t y, int64_t inputWidth, int64_t inputHeight) const;

    friend bool operator==(const FrameTransform &, const FrameTransform &) = default;
};

} // namespace tirnelo
