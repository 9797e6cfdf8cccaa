#include "app-group-camera/CameraFrame.h"

#include "app-group-camera/FrameFile.h"
#include "app-group-camera/TestPicture.h"

namespace halvio {

FramePicture CameraFrameBuilder::compose(std::optional<std::span<const std::uint8_t>> jpeg, platform::Plane frame)
{
    if (frame.width != kCameraFrameWidth || frame.height != kCameraFrameHeight
        || !frame.isUsable(platform::kBgraBytesPerPixel))
        return FramePicture::nothing;
    if (jpeg && renderer_.drawStretched(*jpeg, frame).ok())
        return FramePicture::frameFile;
    // A failed decode may have written part of the frame; the bars cover it all.
    drawTestPicture(frame);
    return FramePicture::testPicture;
}

FramePicture CameraFrameBuilder::build(const std::optional<std::filesystem::path> &frameFile,
                                       std::chrono::system_clock::time_point now, platform::Plane frame)
{
    std::optional<std::vector<std::uint8_t>> content;
    if (frameFile)
        content = readFreshFrameFile(*frameFile, now);
    if (!content)
        return compose(std::nullopt, frame);
    return compose(std::span<const std::uint8_t>(*content), frame);
}

} // namespace halvio
