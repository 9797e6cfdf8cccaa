// Captured pictures: the size their frame file holds them at, and their JPEG.

#include "halvio/frames/CapturedPicture.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace halvio {

std::optional<PictureSize> capturedPictureSize(double regionWidth, double regionHeight, std::int64_t width)
{
    // The comparisons are negated so that NaN, which fails every comparison, is refused along with
    // zero and negative sides.
    if (!(regionWidth > 0) || !(regionHeight > 0) || width < 1 || !std::isfinite(regionWidth)
        || !std::isfinite(regionHeight))
        return std::nullopt;
    const double limit = kCapturedPictureMaximumSide;
    const double wide = std::min(static_cast<double>(width), limit);
    // Keeps the region's aspect ratio: 1600 x 900 at a width of 800 gives 900 * 800 / 1600 = 450.
    const double tall = regionHeight * wide / regionWidth;
    // The lower bound of 1 matters for very flat regions: 4000 x 1 at a width of 800 gives 0.2,
    // which would round to a height of 0.
    if (tall <= limit)
        return PictureSize{static_cast<int>(wide), static_cast<int>(std::clamp(std::round(tall), 1.0, limit))};
    // Too tall at that width: the full height, and the width its aspect ratio gives, as long as that
    // keeps the minimum width; the height limit is applied first so that both hold.
    const double narrowest = std::min(wide, static_cast<double>(kCapturedPictureMinimumWidth));
    // clamp needs ordered bounds, and they are: narrowest is at most wide, and wide is at most
    // limit, even if the requested width is below the minimum.
    return PictureSize{static_cast<int>(std::clamp(std::round(regionWidth * limit / regionHeight), narrowest, limit)),
                       kCapturedPictureMaximumSide};
}

std::optional<std::vector<std::uint8_t>> encodeCapturedPicture(const CapturedPicture &picture,
                                                               platform::IncrementalJpegEncoder &encoder)
{
    const platform::BgraImage *pixels = picture.pixels.get();
    if (!pixels || pixels->empty() || picture.jpegWidth < 1 || picture.jpegHeight < 1
        || picture.jpegWidth > kCapturedPictureMaximumSide || picture.jpegHeight > kCapturedPictureMaximumSide)
        return std::nullopt;
    try {
        // Shares the captured pixels, so a picture already at its JPEG size reaches the encoder
        // without being scaled into a second image.
        std::shared_ptr<const platform::BgraImage> source = picture.pixels;
        if (pixels->width() != picture.jpegWidth || pixels->height() != picture.jpegHeight) {
            auto scaled = std::make_shared<platform::BgraImage>(picture.jpegWidth, picture.jpegHeight);
            if (libyuv::ARGBScale(pixels->data(), static_cast<int>(pixels->bytesPerRow()), pixels->width(),
                                  pixels->height(), scaled->data(), static_cast<int>(scaled->bytesPerRow()),
                                  scaled->width(), scaled->height(), libyuv::kFilterBox)
                != 0)
                return std::nullopt;
            source = std::move(scaled);
        }
        auto encoded = encoder.encode(std::move(source), kCapturedJpegQuality);
        if (!encoded)
            return std::nullopt;
        return std::move(encoded.value());
    } catch (const std::bad_alloc &) {
        // Running out of memory ends like any other failed encoding, so the caller loses one
        // picture and can carry on.
        return std::nullopt;
    }
}

} // namespace halvio
