/*
 * Compresses BGRA memory to JPEG bytes with a libjpeg-turbo handle that is kept between calls.
 * encode checks the handle, the plane and the quality, compresses into a temporary worst-case
 * buffer, and returns a copy trimmed to the real length. A separate helper turns a fractional
 * compression factor into the 1...100 quality that encode accepts.
 */
#include "platform/image/JpegEncoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace platform {

namespace {

// libjpeg's own bound on either side.
constexpr int kMaxJpegSide = 65500;

int toLibrarySubsampling(JpegSubsampling subsampling)
{
    switch (subsampling) {
    case JpegSubsampling::s444:
        return TJSAMP_444;
    case JpegSubsampling::s422:
        return TJSAMP_422;
    case JpegSubsampling::grey:
        return TJSAMP_GRAY;
    case JpegSubsampling::s420:
        break;
    }
    // Reached by s420 and by a value cast from outside the enumeration.
    return TJSAMP_420;
}

} // namespace

int jpegQualityForCompressionFactor(double compressionFactor)
{
    // NaN would pass through std::clamp unchanged and has no meaningful integer value, so it is
    // mapped to the best quality first.
    if (std::isnan(compressionFactor))
        return 100;
    // The lower bound is 0.01 rather than 0 so that the result is at least 1, the lowest quality
    // encode accepts: 0.0 gives 1, 0.756 gives 76 and 1.7 gives 100.
    return static_cast<int>(std::lround(std::clamp(compressionFactor, 0.01, 1.0) * 100.0));
}

void JpegEncoder::HandleDeleter::operator()(void *handle) const
{
    tjDestroy(handle);
}

JpegEncoder::JpegEncoder()
    : handle_(tjInitCompress())
{
}

JpegEncoder::~JpegEncoder() = default;

ImageResult<std::vector<std::uint8_t>> JpegEncoder::encode(ConstPlane bgra, int quality,
                                                           JpegSubsampling subsampling)
{
    using Result = ImageResult<std::vector<std::uint8_t>>;
    // tjInitCompress returns null on failure; the constructor leaves reporting that to this check.
    if (!handle_)
        return Result::failure("JPEG encoder could not be created");
    if (!bgra.isUsable(kBgraBytesPerPixel) || bgra.width > kMaxJpegSide || bgra.height > kMaxJpegSide)
        return Result::failure("picture cannot be encoded as JPEG: unusable size or stride");
    if (quality < 1 || quality > 100)
        return Result::failure("JPEG quality must be 1...100, not " + std::to_string(quality));

    // The same value must go to tjBufSize and tjCompress2, because the worst-case size depends on
    // the subsampling.
    const int librarySubsampling = toLibrarySubsampling(subsampling);
    // Encoding into a buffer of the library's worst-case size never
    // reallocates; it is left uninitialised and only the result is copied.
    unsigned long size = tjBufSize(bgra.width, bgra.height, librarySubsampling);
    // tjBufSize signals an error as -1 in an unsigned type, which would otherwise be taken for a
    // huge allocation.
    if (size == static_cast<unsigned long>(-1))
        return Result::failure(std::string("JPEG encoding failed: ") + tjGetErrorStr2(handle_.get()));
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(size);
    // The library wants the address of a pointer. The unique_ptr keeps ownership and frees the
    // buffer on every return path.
    unsigned char *output = buffer.get();
    // size is read as the buffer's capacity and overwritten with the length of the JPEG data.
    if (tjCompress2(handle_.get(), bgra.data, bgra.width, static_cast<int>(bgra.bytesPerRow), bgra.height, TJPF_BGRA,
                    &output, &size, librarySubsampling, quality, TJFLAG_NOREALLOC)
        != 0)
        return Result::failure(std::string("JPEG encoding failed: ") + tjGetErrorStr2(handle_.get()));
    return Result::success(std::vector<std::uint8_t>(output, output + size));
}

} // namespace platform
