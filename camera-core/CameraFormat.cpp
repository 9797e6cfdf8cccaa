/*
 * Builds a format's display label and checks whether its dimensions can hold a picture in its
 * pixel format.
 */
#include "CameraFormat.h"

namespace tirnelo {

std::string CameraFormat::label() const
{
    std::string text = std::to_string(width_);
    text += 'x';
    text += std::to_string(height_);
    text += ' ';
    text += pixelFormat_.name();
    text += ' ';
    text += std::to_string(frameRate_);
    text += "fps";
    return text;
}

bool CameraFormat::hasValidPixelDimensions() const
{
    if (width_ <= 0 || height_ <= 0)
        return false;
    switch (pixelFormat_.value()) {
    case PixelFormat::bgra:
        return true;
    case PixelFormat::nv12:
        // 1280x720 passes; 1281x720 fails here but is valid as BGRA.
        return width_ % 2 == 0 && height_ % 2 == 0;
    }
    return false;
}

} // namespace tirnelo
