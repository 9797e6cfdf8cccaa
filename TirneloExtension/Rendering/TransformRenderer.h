#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "FrameTransform.h"
#include "platform/image/Plane.h"

namespace tirnelo {

// The one whole-picture operation an output transform comes down to.
enum class PlaneOperation {
    halfTurn, // both reflections at once
    mirror,   // each row reversed, left to right
    flip,     // the rows in reverse order, top to bottom
};

// The operation to render for transform, or nothing when the frame passes
// through unchanged: quarter turns (reflections cannot express them) and
// transforms whose reflections cancel out (the identity, and a half turn
// with both mirror and flip).
std::optional<PlaneOperation> planeOperation(const FrameTransform &transform);

// Applies operation from a BGRA source plane to a destination plane of the
// same size, in one pass; the two must not overlap. False when either plane
// is unusable or the sizes differ.
bool renderBgra(PlaneOperation operation, platform::ConstPlane source, platform::Plane destination);

// Applies operation to both planes of an NV12 picture: luma as 8-bit
// elements, chroma as 16-bit elements (width counts Cb,Cr pairs), so that
// every pair moves as one unit and keeps its order. The chroma plane is only
// touched when the luma plane succeeded.
bool renderNv12(PlaneOperation operation, platform::ConstPlane sourceLuma, platform::ConstPlane sourceChroma,
                platform::Plane destinationLuma, platform::Plane destinationChroma);

// A picture as the renderer receives it: its pixel-format code and planes
// (BGRA uses the first, NV12 both).
template<typename Byte>
struct BasicFramePlanes {
    std::uint32_t pixelFormat = 0;
    std::array<platform::BasicPlane<Byte>, 2> planes {};
};

using FramePlanes = BasicFramePlanes<std::uint8_t>;
using ConstFramePlanes = BasicFramePlanes<const std::uint8_t>;

// Renders transform from source into destination (same pixel format and
// size) for 'BGRA', '420v' and '420f' pictures. False when nothing was
// rendered: the transform passes the frame through, the pixel format is
// another, or a plane is unusable. The caller then sends the source as it is.
bool renderTransform(const FrameTransform &transform, const ConstFramePlanes &source,
                     const FramePlanes &destination);

} // namespace tirnelo
