/*
 * Renders a frame transform with libyuv in one pass over each plane. renderTransform has
 * planeOperation reduce the transform to a half turn, mirror or flip, then chooses renderBgra or
 * renderNv12 by pixel format. These check the planes before writing and express the operation as a
 * mirror or a copy, with a negated height where the rows change order. Nothing is kept between
 * calls, and false tells the caller that there is no rendered picture to use.
 */
#include "TirneloExtension/Rendering/TransformRenderer.h"

#include "FourCharCode.h"

#include <libyuv/planar_functions.h>

namespace tirnelo {

namespace {

constexpr int kLumaBytes = 1;
constexpr int kChromaPairBytes = 2;

// libyuv takes a single size per call, here the source's, so a smaller destination would be
// written past its end.
bool planesMatch(platform::ConstPlane source, platform::Plane destination, int bytesPerElement)
{
    return source.isUsable(bytesPerElement) && destination.isUsable(bytesPerElement)
        && source.width == destination.width && source.height == destination.height;
}

// libyuv takes strides as int. The plane must have passed planesMatch first.
int stride(const platform::ConstPlane &plane)
{
    return static_cast<int>(plane.bytesPerRow);
}

int stride(const platform::Plane &plane)
{
    return static_cast<int>(plane.bytesPerRow);
}

// libyuv turns a picture upside down when given a negative height: it reads
// the source rows bottom-up while it writes. A half turn is then a mirror of
// every row in that order, one pass over the pixels; libyuv's own 180 degree
// rotation goes through a scratch row, copying every row twice.
int upsideDown(int height)
{
    return -height;
}

bool renderLuma(PlaneOperation operation, platform::ConstPlane source, platform::Plane destination)
{
    if (!planesMatch(source, destination, kLumaBytes))
        return false;
    switch (operation) {
    case PlaneOperation::halfTurn:
        // Rows abc, def are read as def, abc and each is reversed, giving fed, cba.
        libyuv::MirrorPlane(source.data, stride(source), destination.data, stride(destination), source.width,
                            upsideDown(source.height));
        return true;
    case PlaneOperation::mirror:
        libyuv::MirrorPlane(source.data, stride(source), destination.data, stride(destination), source.width,
                            source.height);
        return true;
    case PlaneOperation::flip:
        // No row is reversed, so a bottom-up copy is enough: abc, def becomes def, abc.
        libyuv::CopyPlane(source.data, stride(source), destination.data, stride(destination), source.width,
                          upsideDown(source.height));
        return true;
    }
    // Reached only with a value outside the enumerators, since each case above returns.
    return false;
}

bool renderChroma(PlaneOperation operation, platform::ConstPlane source, platform::Plane destination)
{
    if (!planesMatch(source, destination, kChromaPairBytes))
        return false;
    switch (operation) {
    case PlaneOperation::halfTurn:
        // Reversing the pairs of every row while reading the rows bottom-up.
        libyuv::MirrorUVPlane(source.data, stride(source), destination.data, stride(destination), source.width,
                              upsideDown(source.height));
        return true;
    case PlaneOperation::mirror:
        // Moves two bytes as one unit: pairs (1,2) (3,4) become (3,4) (1,2). A byte mirror would
        // give 4,3,2,1 and swap Cb with Cr.
        libyuv::MirrorUVPlane(source.data, stride(source), destination.data, stride(destination), source.width,
                              source.height);
        return true;
    case PlaneOperation::flip:
        // CopyPlane counts its width in bytes, not pairs, so 4 pairs are 8 bytes.
        libyuv::CopyPlane(source.data, stride(source), destination.data, stride(destination),
                          source.width * kChromaPairBytes, upsideDown(source.height));
        return true;
    }
    return false;
}

} // namespace

std::optional<PlaneOperation> planeOperation(const FrameTransform &transform)
{
    const std::optional<AxisReflections> reflections = transform.axisReflections();
    if (!reflections)
        return std::nullopt;
    // Must come before the single tests, as either of them would also accept a half turn.
    if (reflections->horizontal && reflections->vertical)
        return PlaneOperation::halfTurn;
    if (reflections->horizontal)
        return PlaneOperation::mirror;
    // A half turn with mirror ends here: its two horizontal reflections cancel and the vertical
    // one remains.
    if (reflections->vertical)
        return PlaneOperation::flip;
    return std::nullopt;
}

bool renderBgra(PlaneOperation operation, platform::ConstPlane source, platform::Plane destination)
{
    if (!planesMatch(source, destination, platform::kBgraBytesPerPixel))
        return false;
    switch (operation) {
    case PlaneOperation::halfTurn:
        // libyuv calls the B, G, R, A byte order ARGB. Its ARGB functions return 0 on success,
        // while the plane functions used for NV12 return nothing.
        return libyuv::ARGBMirror(source.data, stride(source), destination.data, stride(destination), source.width,
                                  upsideDown(source.height))
            == 0;
    case PlaneOperation::mirror:
        return libyuv::ARGBMirror(source.data, stride(source), destination.data, stride(destination), source.width,
                                  source.height)
            == 0;
    case PlaneOperation::flip:
        return libyuv::ARGBCopy(source.data, stride(source), destination.data, stride(destination), source.width,
                                upsideDown(source.height))
            == 0;
    }
    return false;
}

bool renderNv12(PlaneOperation operation, platform::ConstPlane sourceLuma, platform::ConstPlane sourceChroma,
                platform::Plane destinationLuma, platform::Plane destinationChroma)
{
    // Checked before any luma is written, so that unusable chroma planes cannot leave a picture
    // with only its luma rendered. renderLuma checks its own planes.
    if (!planesMatch(sourceChroma, destinationChroma, kChromaPairBytes))
        return false;
    return renderLuma(operation, sourceLuma, destinationLuma)
        && renderChroma(operation, sourceChroma, destinationChroma);
}

bool renderTransform(const FrameTransform &transform, const ConstFramePlanes &source,
                     const FramePlanes &destination)
{
    const std::optional<PlaneOperation> operation = planeOperation(transform);
    if (!operation || source.pixelFormat != destination.pixelFormat)
        return false;
    switch (source.pixelFormat) {
    case fourCharCode("BGRA"):
        return renderBgra(*operation, source.planes[0], destination.planes[0]);
    // Both codes have the same two-plane layout and differ in the range of sample values, which
    // moving samples does not alter.
    case fourCharCode("420v"):
    case fourCharCode("420f"):
        return renderNv12(*operation, source.planes[0], source.planes[1], destination.planes[0],
                          destination.planes[1]);
    default:
        return false;
    }
}

} // namespace tirnelo
