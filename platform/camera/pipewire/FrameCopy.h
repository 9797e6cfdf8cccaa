// Copying a camera picture into a PipeWire buffer of the packed layout.
#pragma once

#include "platform/camera/pipewire/VideoFormat.h"
#include "platform/media/PixelBuffer.h"

#include <cstddef>
#include <cstdint>

namespace camera::pipewire {

// Copies every plane row by row from the picture's strides to the layout's.
// False, with the target untouched, when the picture is not of `format` (a
// frame from before a format change) or the target is too small.
bool copyFrame(media::PixelBuffer& picture, const PublishedFormat& format, const FrameLayout& layout, uint8_t* target,
               size_t targetSize);

} // namespace camera::pipewire
