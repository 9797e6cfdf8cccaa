#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/image/BgraImage.h"
#include "platform/image/ImageResult.h"
#include "platform/image/JpegDecoder.h"
#include "platform/image/Plane.h"

namespace platform {

// Turns JPEG data into a BGRA video frame of a given size: decodes at fast
// quality (a frame shown for a few milliseconds hides the difference), with
// the decoder's own exact reduction where that still leaves enough pixels.
// A picture that then has the frame's size is decoded straight into it.
// Otherwise a YCbCr or grey picture is decoded to its planes, which libyuv
// scales and converts to BGRA at the frame's size, so the colour conversion
// runs on the frame's pixels rather than the picture's; an RGB-coded picture
// is decoded to BGRA and scaled with stretchFill. Keeps its working memory
// between calls, so a steady stream of same-sized YCbCr or grey frames
// allocates nothing. One renderer per thread.
class JpegRenderer {
public:
    explicit JpegRenderer(JpegLimits limits = {});

    // The picture scaled to cover all of destination, aspect ratio not kept.
    ImageStatus drawStretched(std::span<const std::uint8_t> jpeg, Plane destination);

    // The picture fitted whole and centred, with black bars (fitWithBars).
    ImageStatus drawFitted(std::span<const std::uint8_t> jpeg, Plane destination);

private:
    ImageStatus drawInto(std::span<const std::uint8_t> jpeg, const JpegHeader &header, Plane region);
    ImageStatus drawThroughPlanes(std::span<const std::uint8_t> jpeg, const JpegHeader &header, JpegScale scale,
                                  Plane region);

    JpegDecoder decoder_;
    std::vector<std::uint8_t> planeMemory_;
    BgraImage scratch_;
};

} // namespace platform
