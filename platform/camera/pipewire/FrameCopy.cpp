/*
 * Copies a picture into a packed target buffer after checking that its format, size and planes and
 * the target's size all fit.
 */
#include "platform/camera/pipewire/FrameCopy.h"

#include <cstring>

namespace camera::pipewire {

bool copyFrame(media::PixelBuffer& picture, const PublishedFormat& format, const FrameLayout& layout, uint8_t* target,
               size_t targetSize)
{
    if (spaVideoFormat(picture.pixelFormat()) != spaVideoFormat(format.pixelFormat)
        || picture.width() != format.width || picture.height() != format.height
        || picture.planeCount() != layout.planes.size() || targetSize < layout.size)
        return false;
    // Each plane is checked before locking, so a mismatch returns with nothing written and no lock
    // to release.
    for (size_t plane = 0; plane < layout.planes.size(); ++plane) {
        const PlaneSpan& span = layout.planes[plane];
        if (picture.bytesPerRowOfPlane(plane) < span.rowBytes || picture.heightOfPlane(plane) < span.rows)
            return false;
    }
    if (picture.lock(media::LockFlags::readOnly) != media::BufferStatus::success)
        return false;
    for (size_t plane = 0; plane < layout.planes.size(); ++plane) {
        const PlaneSpan& span = layout.planes[plane];
        const uint8_t* source = picture.baseAddressOfPlane(plane);
        const size_t sourceStride = picture.bytesPerRowOfPlane(plane);
        uint8_t* destination = target + span.offset;
        // Strides may differ: with rowBytes and span.stride of 1920 and a source stride of 2048,
        // row 2 is read at 4096 and written at 3840, leaving the source's padding out.
        for (uint32_t row = 0; row < span.rows; ++row)
            std::memcpy(destination + size_t{row} * span.stride, source + row * sourceStride, span.rowBytes);
    }
    picture.unlock(media::LockFlags::readOnly);
    return true;
}

} // namespace camera::pipewire
