#pragma once

#include <cstdint>
#include <span>

#include "platform/image/BgraImage.h"
#include "platform/image/ImageResult.h"
#include "platform/image/JpegDecoder.h"
#include "platform/image/Plane.h"

namespace platform {

// Turns JPEG data into a BGRA video frame of a given size: decodes at fast
// quality (a frame shown for a few milliseconds hides the difference), with
// the decoder's own exact reduction where that still leaves enough pixels,
// then scales with libyuv. Keeps one scratch picture between calls, so a steady
// stream of same-sized frames allocates nothing. One renderer per thread.
class JpegRenderer {
public:
    explicit JpegRenderer(JpegLimits limits = {});

    // The picture scaled to cover all of destination, aspect ratio not kept.
    ImageStatus drawStretched(std::span<const std::uint8_t> jpeg, Plane destination);

    // The picture fitted whole and centred, with black bars (fitWithBars).
    ImageStatus drawFitted(std::span<const std::uint8_t> jpeg, Plane destination);

private:
    ImageStatus drawInto(std::span<const std::uint8_t> jpeg, const JpegHeader &header, Plane region);

    JpegDecoder decoder_;
    BgraImage scratch_;
};

} // namespace platform
