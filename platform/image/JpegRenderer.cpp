#include "platform/image/JpegRenderer.h"

#include "platform/image/PictureScaling.h"

#include <libyuv/convert_argb.h>

#include <algorithm>
#include <cstddef>

namespace platform {

namespace {

// How many frame columns and rows share one sample of the scaled colour
// planes.
struct ChromaLayout {
    int columns;
    int rows;
};

// libyuv converts 4:4:4, 4:2:2 and 4:2:0 to BGRA, so 4:4:0 colour is scaled
// to full resolution and 4:1:1 colour to 4:2:2. Colour planes that already
// have the frame's width or height are scaled to full resolution too: only
// one direction then needs scaling, and the conversion has nothing left to
// interpolate, which is both faster and sharper (1280x720 into 640x480).
ChromaLayout targetLayout(const JpegHeader &header, JpegScale scale, Plane region)
{
    if (header.planeWidth(1, scale) == region.width || header.planeHeight(1, scale) == region.height)
        return { 1, 1 };
    const int columns = std::min(header.chromaColumns, 2);
    return { columns, columns == 2 ? header.chromaRows : 1 };
}

struct PlaneSize {
    int width = 0;
    int height = 0;

    std::size_t area() const { return static_cast<std::size_t>(width) * height; }
};

// Planes of these sizes, tightly packed one after another from memory, which
// is left just past them.
JpegPlanes carvePlanes(std::uint8_t *&memory, const PlaneSize (&sizes)[3])
{
    Plane planes[3];
    for (int i = 0; i < 3; ++i) {
        planes[i] = { memory, sizes[i].width, sizes[i].width, sizes[i].height };
        memory += sizes[i].area();
    }
    return { planes[0], planes[1], planes[2] };
}

int divideRoundingUp(int value, int divisor)
{
    return (value + divisor - 1) / divisor;
}

// Converts full-range (JFIF) planes to BGRA with opaque alpha. Subsampled
// colour is interpolated between samples rather than repeated, so colour
// edges do not turn into steps of two pixels.
ImageStatus convertToBgra(const JpegPlanes &planes, bool grey, ChromaLayout layout, Plane destination)
{
    const auto stride = [](const Plane &plane) { return static_cast<int>(plane.bytesPerRow); };
    int result = 0;
    if (grey) {
        result = libyuv::J400ToARGB(planes.y.data, stride(planes.y), destination.data, stride(destination),
                                    destination.width, destination.height);
    } else if (layout.columns == 1) {
        result = libyuv::J444ToARGB(planes.y.data, stride(planes.y), planes.cb.data, stride(planes.cb),
                                    planes.cr.data, stride(planes.cr), destination.data, stride(destination),
                                    destination.width, destination.height);
    } else if (layout.rows == 1) {
        result = libyuv::I422ToARGBMatrixFilter(planes.y.data, stride(planes.y), planes.cb.data, stride(planes.cb),
                                                planes.cr.data, stride(planes.cr), destination.data,
                                                stride(destination), &libyuv::kYuvJPEGConstants, destination.width,
                                                destination.height, libyuv::kFilterBilinear);
    } else {
        result = libyuv::I420ToARGBMatrixFilter(planes.y.data, stride(planes.y), planes.cb.data, stride(planes.cb),
                                                planes.cr.data, stride(planes.cr), destination.data,
                                                stride(destination), &libyuv::kYuvJPEGConstants, destination.width,
                                                destination.height, libyuv::kFilterBilinear);
    }
    if (result != 0)
        return ImageStatus::failure("JPEG picture: libyuv refused the planes");
    return imageSuccess();
}

} // namespace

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
    if (header.hasPlanes())
        return drawThroughPlanes(jpeg, header, scale, region);

    if (scratch_.width() != width || scratch_.height() != height)
        scratch_ = BgraImage(width, height);
    if (ImageStatus decoded = decoder_.decodeInto(jpeg, scale, scratch_.plane()); !decoded)
        return decoded;
    return stretchFill(scratch_.plane(), region);
}

ImageStatus JpegRenderer::drawThroughPlanes(std::span<const std::uint8_t> jpeg, const JpegHeader &header,
                                            JpegScale scale, Plane region)
{
    const bool grey = header.colorSpace == JpegColorSpace::grey;
    const int planeCount = grey ? 1 : 3;
    const ChromaLayout layout = targetLayout(header, scale, region);

    PlaneSize decodedSizes[3] = {};
    PlaneSize scaledSizes[3] = {};
    std::size_t bytes = 0;
    for (int i = 0; i < planeCount; ++i) {
        decodedSizes[i] = { header.planeWidth(i, scale), header.planeHeight(i, scale) };
        scaledSizes[i] = i == 0 ? PlaneSize { region.width, region.height }
                                : PlaneSize { divideRoundingUp(region.width, layout.columns),
                                              divideRoundingUp(region.height, layout.rows) };
        bytes += decodedSizes[i].area() + scaledSizes[i].area();
    }
    if (planeMemory_.size() < bytes)
        planeMemory_.resize(bytes);
    std::uint8_t *memory = planeMemory_.data();
    const JpegPlanes decoded = carvePlanes(memory, decodedSizes);
    const JpegPlanes scaled = carvePlanes(memory, scaledSizes);

    if (ImageStatus done = decoder_.decodePlanesInto(jpeg, scale, decoded); !done)
        return done;
    // Luma may carry padding beyond the picture; only the picture is scaled.
    const Plane luma { decoded.y.data, decoded.y.bytesPerRow, header.scaledWidth(scale), header.scaledHeight(scale) };
    const Plane from[3] = { luma, decoded.cb, decoded.cr };
    const Plane to[3] = { scaled.y, scaled.cb, scaled.cr };
    for (int i = 0; i < planeCount; ++i) {
        if (ImageStatus done = scalePlane(from[i], to[i]); !done)
            return done;
    }
    return convertToBgra(scaled, grey, layout, region);
}

} // namespace platform
