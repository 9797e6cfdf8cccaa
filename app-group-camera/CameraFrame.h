#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "platform/image/JpegRenderer.h"
#include "platform/image/Plane.h"

namespace halvio {

enum class FramePicture {
    frameFile,   // the frame file's picture, stretched over the whole frame
    testPicture, // the colour bars
    nothing,     // the frame memory was not a usable 640x480 BGRA plane
};

// Builds the camera's 640x480 BGRA frames. Keeps its decoder and scratch
// memory between frames; one builder per frame loop.
class CameraFrameBuilder {
public:
    // The picture in jpeg stretched to fill frame, aspect ratio not kept; the
    // test picture when there is no JPEG or it does not decode.
    FramePicture compose(std::optional<std::span<const std::uint8_t>> jpeg, platform::Plane frame);

    // Reads the frame file at frameFile (absent when there is no App Group
    // directory) and composes the frame from it when it is fresh at now.
    FramePicture build(const std::optional<std::filesystem::path> &frameFile, std::chrono::system_clock::time_point now,
                       platform::Plane frame);

private:
    platform::JpegRenderer renderer_;
};

} // namespace halvio
