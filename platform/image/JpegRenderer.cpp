#include "platform/image/JpegRenderer.h"

#include "platform/image/PictureScaling.h"

namespace platform {

JpegRenderer::JpegRenderer(JpegLimits limits)
    : decoder_(limits, JpegDecodeQuality::fast)
{
}

ImageStatus JpegRenderer::drawStretched(std::span<const std::uint8_t> jpeg, Plane destination)
{
    if (!destination.isUsable(kBgraBytesPerPixel))
        return ImageStatus::failure("JPEG picture: unusable destination plane");
    ImageResult<JpegHeader> header = decoder_.readHeader(jpeg);
    if (!header)
        return ImageStatus::failure(header.error());
    return drawInto(jpeg, header.value(), destination);
}

ImageStatus JpegRenderer::drawFitted(std::span<const std::uint8_t> jpeg, Plane destination)
{
    if (!destination.isUsable(kBgraBytesPerPixel))
        return ImageStatus::failure("JPEG picture: unusable destination plane");
    ImageResult<JpegHeader> header = decoder_.readHeader(jpeg);
    if (!header)
        return ImageStatus::failure(header.error());

    const PictureRect picture = fittedRect(header->width, header->height, destination.width, destination.height);
    if (ImageStatus drawn = drawInto(jpeg, header.value(), subPlane(destination, picture)); !drawn)
        return drawn;
    paintBarsAround(destination, picture);
    return imageSuccess();
}

ImageStatus JpegRenderer::drawInto(std::span<const std::uint8_t> jpeg, const JpegHeader &header, Plane region)
{
    const JpegScale scale = jpegScaleCovering(header, region.width, region.height);
    const int width = header.scaledWidth(scale);
    const int height = header.scaledHeight(scale);
    // A picture that decodes to exactly the region needs no scaling pass.
    if (width == region.width && height == region.height)
        return decoder_.decodeInto(jpeg, scale, region);

    if (scratch_.width() != width || scratch_.height() != height)
        scratch_ = BgraImage(width, height);
    if (ImageStatus decoded = decoder_.decodeInto(jpeg, scale, scratch_.plane()); !decoded)
        return decoded;
    return stretchFill(scratch_.plane(), region);
}

} // namespace platform
