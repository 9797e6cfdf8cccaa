#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "app-group-camera/FrameFile.h"
#include "app-group-camera/FrameFreshness.h"
#include "platform/dispatch/Queue.h"
#include "platform/image/BgraImage.h"
#include "platform/image/JpegRenderer.h"
#include "platform/image/Plane.h"

namespace halvio {

enum class FramePicture {
    frameFile,     // the frame file's picture, stretched over the whole frame
    lastFrameFile, // the last picture decoded, while a newer frame file is decoded
    testPicture,   // the colour bars
    nothing,       // the frame memory was not a usable 640x480 BGRA plane
};

// The picture in jpeg stretched to fill frame, aspect ratio not kept
// (frameFile); the test picture when there is no JPEG or it does not decode.
FramePicture composeFrame(platform::JpegRenderer &renderer, std::optional<std::span<const std::uint8_t>> jpeg,
                          platform::Plane frame);

// Builds the camera's 640x480 BGRA frames. The frame file is opened and
// judged on every frame, which takes no time; a version of it not met before
// is read and decoded at the frame's size on the decode queue, one at a time,
// so a large file never holds up the frame clock. Until it is ready, frames
// show the last picture decoded, as long as the file has stayed fresh since
// (a missing, stale or undecodable file shows the bars and ends it), or else
// the colour bars. A version decoded, or found undecodable, is not read
// again. Bound to the thread of its frame loop; the decode
// queue's tasks share only their finished picture with it, under a mutex.
class CameraFrameBuilder {
public:
    // decodeQueue: a serial queue for decoding; must outlive the builder.
    explicit CameraFrameBuilder(platform::Queue &decodeQueue);
    ~CameraFrameBuilder();
    CameraFrameBuilder(const CameraFrameBuilder &) = delete;
    CameraFrameBuilder &operator=(const CameraFrameBuilder &) = delete;

    // The frame at now from the frame file at frameFile (absent when there is
    // no App Group directory).
    FramePicture build(const std::optional<std::filesystem::path> &frameFile, const FrameMoment &now,
                       platform::Plane frame);

private:
    // A version's decode: its picture, empty when it did not decode.
    struct Decoded {
        FrameFileIdentity identity;
        platform::BgraImage picture;
    };
    struct DecodeResult;

    void takeDecoded();
    void decode(FreshFrameFile file);

    platform::Queue &decodeQueue_;
    const std::shared_ptr<DecodeResult> result_;
    FrameFileSighting sighting_;
    // The version handed to the decode queue and not yet taken back.
    std::optional<FrameFileIdentity> decoding_;
    // The outcome of the last version decoded.
    std::optional<FrameFileIdentity> judged_;
    bool judgedDecodes_ = false;
    // The picture of the last version decoded, while it may still be shown.
    std::optional<Decoded> lastGood_;
};

} // namespace halvio
