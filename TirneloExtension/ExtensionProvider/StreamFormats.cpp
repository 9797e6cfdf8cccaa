/*
 * Turns the standard catalog into stream formats in one ordered walk, taking the pixel format,
 * size and frame rate from the catalog entries.
 */
#include "TirneloExtension/ExtensionProvider/StreamFormats.h"

#include "FormatCatalog.h"

namespace tirnelo {

std::vector<camera::StreamFormat> catalogStreamFormats()
{
    std::vector<camera::StreamFormat> formats;
    for (const CameraFormat &format : FormatCatalog::standard().formats()) {
        auto description = media::VideoFormatDescription::create(format.pixelFormat().fourCharCode(),
                                                                 static_cast<int32_t>(format.width()),
                                                                 static_cast<int32_t>(format.height()));
        if (!description)
            continue;
        // Given for both duration arguments, so a format has one fixed rate: 30 frames a second
        // becomes 1/30 second.
        const media::Time frameDuration = media::Time::make(1, static_cast<int32_t>(format.frameRate()));
        formats.emplace_back(*description, frameDuration, frameDuration);
    }
    return formats;
}

} // namespace tirnelo
