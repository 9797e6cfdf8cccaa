/*
 * Turns JPEG bytes into BGRA pixels, or into separate luma and colour planes, through one
 * libjpeg-turbo handle. Both writing paths, decodeInto and decodePlanesInto, run in the same
 * order: readHeader applies the limits, checkDecodable refuses unsupported scales and ink colour
 * spaces, the caller's memory is compared with the computed size, and then the library may write.
 * decode allocates an image of the right size and hands it to decodeInto. The handle is shared
 * state between calls; a failed library call replaces it through takeLibraryError, so one bad
 * picture does not affect the next.
 */
#include "platform/image/JpegDecoder.h"

#include <turbojpeg.h>

#include <string>

namespace platform {

namespace {

// Warnings stop the decode (a damaged picture is refused, not patched up),
// and progressive pictures may not carry an unbounded number of scans.
constexpr int kStrictFlags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;

int decodeFlags(JpegDecodeQuality quality)
{
    // The fast flags are added to the strict ones, so fast quality still refuses damaged pictures.
    return quality == JpegDecodeQuality::fast ? kStrictFlags | TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE : kStrictFlags;
}

bool isSupportedScale(JpegScale scale)
{
    // An enum class can hold a number cast from outside, such as 3; it matches no case and falls
    // through to false.
    switch (scale) {
    case JpegScale::full:
    case JpegScale::half:
    case JpegScale::quarter:
    case JpegScale::eighth:
        return true;
    }
    return false;
}

// A value cast from outside the enumeration counts as no reduction here and
// is refused before decoding.
tjscalingfactor toScalingFactor(JpegScale scale)
{
    // The enumerator's value is the denominator: eighth becomes 1/8.
    return { 1, isSupportedScale(scale) ? static_cast<int>(scale) : 1 };
}

ImageStatus checkDecodable(const JpegHeader &header, JpegScale scale)
{
    // This must come before the size is used, because toScalingFactor treats an unknown scale as
    // 1/1 and the size helpers would then answer for the full picture.
    if (!isSupportedScale(scale))
        return ImageStatus::failure("JPEG scale 1/" + std::to_string(static_cast<int>(scale)) + " is not supported");
    // libjpeg-turbo converts neither of the four-channel ink spaces to BGRA.
    if (header.colorSpace == JpegColorSpace::cmyk || header.colorSpace == JpegColorSpace::ycck)
        return ImageStatus::failure("CMYK JPEG pictures are not supported");
    return imageSuccess();
}

} // namespace

int JpegHeader::scaledWidth(JpegScale scale) const
{
    // TJSCALED rounds up, as the library does when it decodes: 1001 columns at eighth give (1001 +
    // 7) / 8 = 126.
    return TJSCALED(width, toScalingFactor(scale));
}

int JpegHeader::scaledHeight(JpegScale scale) const
{
    return TJSCALED(height, toScalingFactor(scale));
}

namespace {

// A plane's side: luma is padded to whole colour samples, and each colour
// sample covers `divisor` luma samples.
int planeSide(int plane, int pictureSide, int divisor)
{
    // Integer division rounds the side up to a multiple of the divisor. A side of 501 with divisor
    // 2 gives 502 for luma and 251 for colour; with divisor 1 both stay 501.
    const int padded = (pictureSide + divisor - 1) / divisor * divisor;
    return plane == 0 ? padded : padded / divisor;
}

} // namespace

int JpegHeader::planeWidth(int plane, JpegScale scale) const
{
    // A grey picture has no colour planes, so planes 1 and 2 report a size of zero.
    if (plane != 0 && colorSpace == JpegColorSpace::grey)
        return 0;
    // The reduction comes first and the padding second: 1001 columns of 4:2:0 at half scale become
    // 501, then 502 luma and 251 colour columns. Padding before reducing could give a different
    // size from the one the library writes.
    return planeSide(plane, scaledWidth(scale), chromaColumns);
}

int JpegHeader::planeHeight(int plane, JpegScale scale) const
{
    if (plane != 0 && colorSpace == JpegColorSpace::grey)
        return 0;
    return planeSide(plane, scaledHeight(scale), chromaRows);
}

JpegScale jpegScaleCovering(const JpegHeader &header, int minWidth, int minHeight)
{
    // Tried from the strongest reduction to the weakest, so the first that fits is the largest.
    // For 4000x3000 and a minimum of 900x700, eighth gives 500x375 and fails, quarter gives
    // 1000x750 and is returned.
    for (JpegScale scale : { JpegScale::eighth, JpegScale::quarter, JpegScale::half }) {
        if (header.scaledWidth(scale) >= minWidth && header.scaledHeight(scale) >= minHeight)
            return scale;
    }
    // Also the answer when the picture itself is smaller than the minimum, so callers must still
    // be ready to enlarge.
    return JpegScale::full;
}

void JpegDecoder::HandleDeleter::operator()(void *handle) const
{
    tjDestroy(handle);
}

// tjInitDecompress returns null on failure. The constructor does not report that; readHeader does,
// on first use.
JpegDecoder::JpegDecoder(JpegLimits limits, JpegDecodeQuality quality)
    : limits_(limits), flags_(decodeFlags(quality)), handle_(tjInitDecompress())
{
}

JpegDecoder::~JpegDecoder() = default;

std::string JpegDecoder::takeLibraryError()
{
    // The text is copied into a string before the reset, because the library's message can live
    // inside the handle that the reset destroys.
    std::string error = tjGetErrorStr2(handle_.get());
    // A call that failed part-way can leave the handle mid-picture, so that
    // the next, valid picture fails too; start the next one afresh.
    handle_.reset(tjInitDecompress());
    // If the new handle could not be created, the member is now null and the next readHeader fails
    // with its own message. No settings are lost, since the flags are passed with each decode
    // call.
    return error;
}

ImageResult<JpegHeader> JpegDecoder::readHeader(std::span<const std::uint8_t> jpeg)
{
    using Result = ImageResult<JpegHeader>;
    // The handle can be null after construction or after takeLibraryError failed to replace it.
    // The decode methods rely on this check, as they all call readHeader first.
    if (!handle_)
        return Result::failure("JPEG decoder could not be created");
    if (jpeg.empty())
        return Result::failure("JPEG data is empty");

    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorSpace = 0;
    if (tjDecompressHeader3(handle_.get(), jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorSpace)
        != 0)
        return Result::failure("JPEG header is unreadable: " + takeLibraryError());

    // Later size arithmetic and allocation count on both sides being positive.
    if (width <= 0 || height <= 0)
        return Result::failure("JPEG header declares no picture");
    // Both tests are needed: with the default limits 16384x4000 passes the side test, but its
    // 65,536,000 pixels exceed 64,000,000. The product is taken in 64 bits because two large int
    // sides could overflow.
    if (width > limits_.maxSide || height > limits_.maxSide
        || static_cast<std::int64_t>(width) * height > limits_.maxPixels)
        return Result::failure("JPEG declares " + std::to_string(width) + "x" + std::to_string(height)
                               + " pixels, more than this decoder accepts");

    JpegHeader header { width, height, JpegColorSpace::ycbcr };
    // Translates the subsampling into how many luma columns and rows one colour sample covers.
    // 4:4:4 and grey keep the header's defaults of 1 and 1, so their luma is not padded.
    switch (subsampling) {
    case TJSAMP_422:
        header.chromaColumns = 2;
        break;
    case TJSAMP_420:
        header.chromaColumns = 2;
        header.chromaRows = 2;
        break;
    case TJSAMP_440:
        header.chromaRows = 2;
        break;
    case TJSAMP_411:
        header.chromaColumns = 4;
        break;
    default:
        break;
    }
    switch (colorSpace) {
    case TJCS_GRAY:
        header.colorSpace = JpegColorSpace::grey;
        break;
    case TJCS_RGB:
        header.colorSpace = JpegColorSpace::rgb;
        break;
    case TJCS_CMYK:
        header.colorSpace = JpegColorSpace::cmyk;
        break;
    case TJCS_YCCK:
        header.colorSpace = JpegColorSpace::ycck;
        break;
    // YCbCr needs no case, as the header was created with it.
    default:
        break;
    }
    return Result::success(header);
}

ImageResult<BgraImage> JpegDecoder::decode(std::span<const std::uint8_t> jpeg, JpegScale scale)
{
    using Result = ImageResult<BgraImage>;
    // Read here to learn the size; the limits have therefore been applied before the image below
    // is allocated.
    ImageResult<JpegHeader> header = readHeader(jpeg);
    if (!header)
        return Result::failure(header.error());
    if (ImageStatus decodable = checkDecodable(header.value(), scale); !decodable)
        return Result::failure(decodable.error());

    BgraImage image(header->scaledWidth(scale), header->scaledHeight(scale));
    ImageStatus status = decodeInto(jpeg, scale, image.plane());
    if (!status)
        return Result::failure(status.error());
    // The image is moved, so handing it to the caller does not need a second copy of the pixels.
    return Result::success(std::move(image));
}

ImageStatus JpegDecoder::decodeInto(std::span<const std::uint8_t> jpeg, JpegScale scale, Plane destination)
{
    // The header is read again here, so the size checked against the
    // destination is the one the library will write.
    ImageResult<JpegHeader> header = readHeader(jpeg);
    if (!header)
        return ImageStatus::failure(header.error());
    if (ImageStatus decodable = checkDecodable(header.value(), scale); !decodable)
        return decodable;

    const int width = header->scaledWidth(scale);
    const int height = header->scaledHeight(scale);
    // The library is given a pointer and a stride but not the size of the memory, so a mismatch
    // has to be caught here, before it writes.
    if (!destination.isUsable(kBgraBytesPerPixel) || destination.width != width || destination.height != height)
        return ImageStatus::failure("destination does not match the decoded JPEG size");

    // The call takes no scale. The library picks its reduction from the requested width and
    // height, which is why they must be the values TJSCALED gives.
    if (tjDecompress2(handle_.get(), jpeg.data(), jpeg.size(), destination.data, width,
                      static_cast<int>(destination.bytesPerRow), height, TJPF_BGRA, flags_)
        != 0)
        return ImageStatus::failure("JPEG data is damaged: " + takeLibraryError());
    return imageSuccess();
}

ImageStatus JpegDecoder::decodePlanesInto(std::span<const std::uint8_t> jpeg, JpegScale scale,
                                          const JpegPlanes &destination)
{
    ImageResult<JpegHeader> header = readHeader(jpeg);
    if (!header)
        return ImageStatus::failure(header.error());
    if (ImageStatus decodable = checkDecodable(header.value(), scale); !decodable)
        return decodable;
    // RGB pictures stop here; CMYK and YCCK were already refused by checkDecodable.
    if (!header->hasPlanes())
        return ImageStatus::failure("only YCbCr and grey JPEG pictures decode to planes");

    const int planeCount = header->colorSpace == JpegColorSpace::grey ? 1 : 3;
    const Plane *planes[3] = { &destination.y, &destination.cb, &destination.cr };
    // For a grey picture the two colour entries stay null, and the caller's cb and cr are neither
    // checked nor used.
    unsigned char *data[3] = {};
    int bytesPerRow[3] = {};
    for (int i = 0; i < planeCount; ++i) {
        const Plane &plane = *planes[i];
        // Planes hold one byte per sample. Their size must include the padding from planeWidth and
        // planeHeight, since the library writes those extra columns and rows too.
        if (!plane.isUsable(1) || plane.width != header->planeWidth(i, scale)
            || plane.height != header->planeHeight(i, scale))
            return ImageStatus::failure("destination planes do not match the decoded JPEG size");
        data[i] = plane.data;
        bytesPerRow[i] = static_cast<int>(plane.bytesPerRow);
    }

    // The fast inverse DCT only at full size, where it takes about a fifth
    // off the decode; reduced decodes use their own smaller transforms, and
    // libjpeg-turbo 2.1 turns 4:2:0 colour into garbage with it at half scale.
    const int flags = scale == JpegScale::full ? flags_ : flags_ & ~TJFLAG_FASTDCT;
    // The library gets the unpadded picture size and works out the padding itself: asked for 501
    // columns of 4:2:0, it writes 502 luma columns.
    if (tjDecompressToYUVPlanes(handle_.get(), jpeg.data(), jpeg.size(), data, header->scaledWidth(scale),
                                bytesPerRow, header->scaledHeight(scale), flags)
        != 0)
        return ImageStatus::failure("JPEG data is damaged: " + takeLibraryError());
    return imageSuccess();
}

} // namespace platform
