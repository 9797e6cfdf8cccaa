#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "app-group-camera/FrameFile.h"
#include "platform/image/BgraImage.h"
#include "platform/image/JpegRenderer.h"
#include "platform/image/Plane.h"

namespace halvio {

enum class FramePicture {
    frameFile,   // the frame file's picture, stretched over the whole frame
    testPicture, // the colour bars
    nothing,     // the frame memory was not a usable 640x480 BGRA plane
};

// Builds the camera's 640x480 BGRA frames. Keeps its decoder and scratch
// memory between frames, and the picture of the last frame file it read, so
// that a file that has not changed is neither read nor decoded again. One
// builder per frame loop; bound to the thread that runs it.
class CameraFrameBuilder {
public:
    // The picture in jpeg stretched to fill frame, aspect ratio not kept; the
    // test picture when there is no JPEG or it does not decode.
    FramePicture compose(std::optional<std::span<const std::uint8_t>> jpeg, platform::Plane frame);

    // Reads the frame file at frameFile (absent when there is no App Group
    // directory) and composes the frame from it when it is fresh at now. The
    // file is opened and judged on every call; a file with the identity of
    // the last one read gives that one's outcome again without reading it.
    FramePicture build(const std::optional<std::filesystem::path> &frameFile, std::chrono::system_clock::time_point now,
                       platform::Plane frame);

private:
    // The outcome of the last frame file read: its picture, or the test
    // picture when it did not decode.
    struct ShownFile {
        FrameFileIdentity identity;
        bool decoded = false;
    };

    FramePicture composeFromFile(FreshFrameFile &file, platform::Plane frame);

    platform::JpegRenderer renderer_;
    std::optional<ShownFile> shownFile_;
    platform::BgraImage shownPicture_;
};

} // namespace halvio
