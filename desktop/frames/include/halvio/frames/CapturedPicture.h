#pragma once

#include <platform/image/BgraImage.h>
#include <platform/image/IncrementalJpegEncoder.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace halvio {

// The quality captured pictures are encoded at for the frame file.
inline constexpr int kCapturedJpegQuality = 82;
// No side of a picture made from a page's numbers is longer than this.
inline constexpr int kCapturedPictureMaximumSide = 4096;
// The narrowest picture a page may ask for; the capture loop raises smaller widths to it.
inline constexpr int kCapturedPictureMinimumWidth = 240;

// One picture captured from the Output page: its pixels as they were painted, shared between both
// delivery paths without copying and never changed once made, and the size at which the frame file
// holds it. Each path scales the pixels once, to its own size.
struct CapturedPicture {
    std::shared_ptr<const platform::BgraImage> pixels;
    int jpegWidth = 0;
    int jpegHeight = 0;
};

// The size of a picture `width` pixels wide whose height follows the aspect ratio of a region of
// regionWidth x regionHeight points, made to fit within the maximum side on both sides, the aspect
// ratio kept as far as the limits allow: the width is reduced when the height would be too great,
// but never below the minimum width (nor below `width` when that is smaller), so a region too tall
// for both limits is stretched sideways instead. Each side at least 1. Nothing when a size is not
// positive.
struct PictureSize {
    int width = 0;
    int height = 0;

    friend bool operator==(const PictureSize &, const PictureSize &) = default;
};
std::optional<PictureSize> capturedPictureSize(double regionWidth, double regionHeight, std::int64_t width);

// The picture scaled to its JPEG size and encoded by the stream's encoder, which codes again only
// what changed since its previous picture. Nothing when that fails, memory included.
std::optional<std::vector<std::uint8_t>> encodeCapturedPicture(const CapturedPicture &picture,
                                                               platform::IncrementalJpegEncoder &encoder);

} // namespace halvio
