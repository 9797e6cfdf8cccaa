/*
 * Converts a locked picture to packed YUYV with libyuv, by the shortest route its pixel format and
 * size allow. A picture already of the device's size goes straight from BGRA, or from 4:2:0 video
 * range with only its chroma split; other accepted pictures become I420 first and are scaled if
 * the sizes differ. The scratch vectors are members, so their memory is reused from call to call,
 * and one converter must not run two conversions at once. libyuv reports success as 0, which each
 * step turns into a bool.
 */
#include "platform/camera/v4l2/YuyvConverter.h"

#include "platform/media/FourCC.h"

#include <algorithm>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

namespace camera::v4l2 {

namespace {

// Y, U and V planes of one I420 picture kept in one vector.
struct I420Planes {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int strideY;
    int strideUV;
    int width;
    int height;
};

// Sizes `memory` for one picture and returns pointers into it: Y first, then U, then V, without
// row padding. Chroma sizes round up, so 17x9 has 9x5 chroma planes and takes 153 + 2 * 45 = 243
// bytes. Calling it again with the same size keeps the samples, but a resize that reallocates
// makes earlier pointers invalid.
I420Planes i420In(std::vector<uint8_t>& memory, uint32_t width, uint32_t height)
{
    const size_t chromaWidth = (width + 1) / 2;
    const size_t chromaHeight = (height + 1) / 2;
    memory.resize(size_t{width} * height + 2 * chromaWidth * chromaHeight);
    uint8_t* y = memory.data();
    uint8_t* u = y + size_t{width} * height;
    uint8_t* v = u + chromaWidth * chromaHeight;
    return {y, u, v, static_cast<int>(width), static_cast<int>(chromaWidth), static_cast<int>(width),
            static_cast<int>(height)};
}

bool samePixels(const media::PixelBuffer& picture, const DeviceFormat& format)
{
    return picture.width() == format.width && picture.height() == format.height;
}

} // namespace

bool YuyvConverter::convert(media::PixelBuffer& picture, const DeviceFormat& format, uint8_t* target)
{
    // Checked before locking, so this return has nothing to unlock.
    if (format.width == 0 || format.height == 0 || picture.width() == 0 || picture.height() == 0)
        return false;
    if (picture.lock(media::LockFlags::readOnly) != media::BufferStatus::success)
        return false;
    // The conversion has several early returns; keeping them in a separate method lets one unlock
    // here serve them all.
    const bool converted = convertLocked(picture, format, target);
    picture.unlock(media::LockFlags::readOnly);
    return converted;
}

bool YuyvConverter::convertLocked(media::PixelBuffer& picture, const DeviceFormat& format, uint8_t* target)
{
    const int width = static_cast<int>(format.width);
    const int height = static_cast<int>(format.height);
    const int targetStride = static_cast<int>(format.bytesPerLine);
    const uint32_t pixels = picture.pixelFormat();

    // The common case, one pass: a BGRA picture of the device's size.
    if (pixels == media::kPixelFormatBGRA && samePixels(picture, format))
        return libyuv::ARGBToYUY2(picture.baseAddressOfPlane(0), static_cast<int>(picture.bytesPerRowOfPlane(0)),
                                  target, targetStride, width, height)
            == 0;
    // Video-range 4:2:0 of the device's size: the same samples, repacked.
    if (pixels == media::kPixelFormat420v && samePixels(picture, format)) {
        // Only the U and V parts of the scratch memory are used here; luma is read directly from
        // the picture's plane 0.
        I420Planes chroma = i420In(i420_, picture.width(), picture.height());
        libyuv::SplitUVPlane(picture.baseAddressOfPlane(1), static_cast<int>(picture.bytesPerRowOfPlane(1)), chroma.u,
                             chroma.strideUV, chroma.v, chroma.strideUV, (width + 1) / 2, (height + 1) / 2);
        return libyuv::I420ToYUY2(picture.baseAddressOfPlane(0), static_cast<int>(picture.bytesPerRowOfPlane(0)),
                                  chroma.u, chroma.strideUV, chroma.v, chroma.strideUV, target, targetStride, width,
                                  height)
            == 0;
    }

    // Everything else goes through I420 at the picture's size, scaled to the device's.
    if (!toI420(picture))
        return false;
    // Same vector and size as in toI420(), so this only recovers the pointers to the planes just
    // filled there.
    I420Planes source = i420In(i420_, picture.width(), picture.height());
    I420Planes shown = source;
    if (!samePixels(picture, format)) {
        // The scaled picture needs its own vector: resizing i420_ here could move the samples that
        // `source` still points to.
        shown = i420In(scaled_, format.width, format.height);
        if (libyuv::I420Scale(source.y, source.strideY, source.u, source.strideUV, source.v, source.strideUV,
                              source.width, source.height, shown.y, shown.strideY, shown.u, shown.strideUV, shown.v,
                              shown.strideUV, shown.width, shown.height, libyuv::kFilterBilinear)
            != 0)
            return false;
    }
    return libyuv::I420ToYUY2(shown.y, shown.strideY, shown.u, shown.strideUV, shown.v, shown.strideUV, target,
                              targetStride, width, height)
        == 0;
}

// Fills i420_ with the picture at its own size, in video range. The caller must hold the lock,
// since the plane addresses are read here. A pixel format without a case returns false before
// anything reaches the target.
bool YuyvConverter::toI420(media::PixelBuffer& picture)
{
    const int width = static_cast<int>(picture.width());
    const int height = static_cast<int>(picture.height());
    I420Planes planes = i420In(i420_, picture.width(), picture.height());
    const uint8_t* plane0 = picture.baseAddressOfPlane(0);
    const int stride0 = static_cast<int>(picture.bytesPerRowOfPlane(0));
    switch (picture.pixelFormat()) {
    case media::kPixelFormatBGRA:
        return libyuv::ARGBToI420(plane0, stride0, planes.y, planes.strideY, planes.u, planes.strideUV, planes.v,
                                  planes.strideUV, width, height)
            == 0;
    case media::kPixelFormat420v:
        return libyuv::NV12ToI420(plane0, stride0, picture.baseAddressOfPlane(1),
                                  static_cast<int>(picture.bytesPerRowOfPlane(1)), planes.y, planes.strideY, planes.u,
                                  planes.strideUV, planes.v, planes.strideUV, width, height)
            == 0;
    case media::kPixelFormat420f: {
        // Full range has no YUYV of its own that readers honour: through RGB to video range.
        argb_.resize(size_t{picture.width()} * 4 * picture.height());
        const int argbStride = width * 4;
        // The JPEG constants decode the full-range samples, and ARGBToI420 then encodes them in
        // video range. The second step runs only if the first succeeded, so stale argb_ contents
        // are not converted.
        return libyuv::NV12ToARGBMatrix(plane0, stride0, picture.baseAddressOfPlane(1),
                                        static_cast<int>(picture.bytesPerRowOfPlane(1)), argb_.data(), argbStride,
                                        &libyuv::kYuvJPEGConstants, width, height)
                == 0
            && libyuv::ARGBToI420(argb_.data(), argbStride, planes.y, planes.strideY, planes.u, planes.strideUV,
                                  planes.v, planes.strideUV, width, height)
            == 0;
    }
    default:
        return false;
    }
}

void YuyvConverter::fillBlack(const DeviceFormat& format, uint8_t* target)
{
    // One YUYV group covers two pixels: luma 16, U 128, luma 16, V 128. Zero bytes would not be
    // black, because neutral chroma is 128.
    static constexpr uint8_t kBlack[4] = {16, 128, 16, 128};
    for (uint32_t row = 0; row < format.height; ++row) {
        // Rows start bytesPerLine apart, and any padding after the last pair is left as it was.
        // Pairs are counted as width / 2, so the width has to be even for the whole row to be
        // covered.
        uint8_t* line = target + size_t{row} * format.bytesPerLine;
        for (uint32_t pair = 0; pair < format.width / 2; ++pair)
            std::copy(kBlack, kBlack + 4, line + size_t{pair} * 4);
    }
}

} // namespace camera::v4l2
