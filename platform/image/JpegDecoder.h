#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/image/BgraImage.h"
#include "platform/image/ImageResult.h"
#include "platform/image/Plane.h"

namespace platform {

// What the decoder accepts. A header may declare any size up to 65535 x 65535;
// these bounds are checked before any pixel memory is allocated.
struct JpegLimits {
    int maxSide = 16384;
    std::int64_t maxPixels = 64'000'000;
};

// The decoder's own reduction while decoding; the value is the divisor.
enum class JpegScale { full = 1, half = 2, quarter = 4, eighth = 8 };

// How exactly pixels are reconstructed. `fast` uses the faster inverse DCT
// and chroma upsampling; worth it when the picture is rescaled right after,
// which hides the difference.
enum class JpegDecodeQuality { accurate, fast };

enum class JpegColorSpace { ycbcr, grey, rgb, cmyk, ycck };

struct JpegHeader {
    int width = 0;
    int height = 0;
    JpegColorSpace colorSpace = JpegColorSpace::ycbcr;

    // The size of the picture decoded at this reduction.
    int scaledWidth(JpegScale scale) const;
    int scaledHeight(JpegScale scale) const;
};

// The largest reduction that divides both sides exactly (so the reduced
// picture covers the same area) and still leaves at least minWidth x
// minHeight pixels, so a later scale never has to enlarge what the decoder
// shrank.
JpegScale jpegScaleCovering(const JpegHeader &header, int minWidth, int minHeight);

// Decodes JPEG data to BGRA with libjpeg-turbo. One decoder per thread; it
// keeps its library handle between pictures. Decoding is strict: a warning
// such as premature end of data or corrupt entropy data is a failure, so a
// truncated file never passes as a picture with a grey bottom.
class JpegDecoder {
public:
    explicit JpegDecoder(JpegLimits limits = {}, JpegDecodeQuality quality = JpegDecodeQuality::accurate);
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder &) = delete;
    JpegDecoder &operator=(const JpegDecoder &) = delete;

    // Reads the header only and applies the limits.
    ImageResult<JpegHeader> readHeader(std::span<const std::uint8_t> jpeg);

    ImageResult<BgraImage> decode(std::span<const std::uint8_t> jpeg, JpegScale scale = JpegScale::full);

    // Decodes into caller memory, which must be exactly the size that
    // readHeader's scaledWidth/scaledHeight give for this scale.
    ImageStatus decodeInto(std::span<const std::uint8_t> jpeg, JpegScale scale, Plane destination);

private:
    struct HandleDeleter {
        void operator()(void *handle) const;
    };

    std::string takeLibraryError();

    JpegLimits limits_;
    int flags_;
    std::unique_ptr<void, HandleDeleter> handle_;
};

} // namespace platform
