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
    // How many picture columns and rows share one sample of each colour
    // plane: 2 and 2 for 4:2:0, 1 and 1 when colour is not subsampled.
    int chromaColumns = 1;
    int chromaRows = 1;

    // The size of the picture decoded at this reduction.
    int scaledWidth(JpegScale scale) const;
    int scaledHeight(JpegScale scale) const;

    // The size of a plane decoded at this reduction: plane 0 is luma, 1 and 2
    // are the Cb and Cr colour planes. Luma is padded to whole colour samples,
    // so with subsampled colour it can be up to 3 columns or 1 row larger than
    // the picture.
    int planeWidth(int plane, JpegScale scale) const;
    int planeHeight(int plane, JpegScale scale) const;

    // Whether the picture is stored as luma and colour planes (YCbCr or
    // grey), which decodePlanesInto can hand out without colour conversion.
    bool hasPlanes() const { return colorSpace == JpegColorSpace::ycbcr || colorSpace == JpegColorSpace::grey; }
};

// Caller memory for a picture's planes of one-byte samples; cb and cr are
// unused for grey pictures.
struct JpegPlanes {
    Plane y;
    Plane cb;
    Plane cr;
};

// The largest reduction that still leaves at least minWidth x minHeight
// pixels, so a later scale never has to enlarge what the decoder shrank.
// A side the divisor does not divide ends in a pixel made from a part of a
// block; the picture then reaches less than one pixel of minWidth x
// minHeight short of the reduced picture's edge, which is worth the many
// times less work and memory for a large picture. Only the power-of-two
// reductions are offered: libjpeg-turbo's other factors (3/4, 5/8, ...) run
// their inverse DCT without SIMD and decode slower than the full picture
// does.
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

    // Decodes a YCbCr or grey picture to its luma and colour planes, as
    // stored, without converting to BGRA; the fast quality's inverse DCT is
    // used at full size only. A picture that is neither is refused. Each destination plane must
    // be exactly the size that readHeader's planeWidth/planeHeight give for
    // this scale.
    ImageStatus decodePlanesInto(std::span<const std::uint8_t> jpeg, JpegScale scale, const JpegPlanes &destination);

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
