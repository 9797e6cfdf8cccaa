// The picture of each Halvio Camera frame: the frame file's, or the colour bars.
#include "app-group-camera/CameraFrame.h"

#include "app-group-camera/TestPicture.h"

#include <libyuv/planar_functions.h>

namespace halvio {

namespace {

bool isCameraFrame(const platform::Plane &frame)
{
    return frame.width == kCameraFrameWidth && frame.height == kCameraFrameHeight
        && frame.isUsable(platform::kBgraBytesPerPixel);
}

void copyPicture(platform::ConstPlane from, platform::Plane to)
{
    libyuv::ARGBCopy(from.data, static_cast<int>(from.bytesPerRow), to.data, static_cast<int>(to.bytesPerRow),
                     to.width, to.height);
}

} // namespace

FramePicture CameraFrameBuilder::compose(std::optional<std::span<const std::uint8_t>> jpeg, platform::Plane frame)
{
    if (!isCameraFrame(frame))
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
    if (!isCameraFrame(frame))
        return FramePicture::nothing;
    std::optional<FreshFrameFile> file;
    if (frameFile)
        file = FreshFrameFile::open(*frameFile, now);
    if (!file)
        return compose(std::nullopt, frame);

    if (shownFile_ && shownFile_->identity == file->identity()) {
        if (!shownFile_->decoded)
            return compose(std::nullopt, frame);
        copyPicture(shownPicture_.plane(), frame);
        return FramePicture::frameFile;
    }
    return composeFromFile(*file, frame);
}

FramePicture CameraFrameBuilder::composeFromFile(FreshFrameFile &file, platform::Plane frame)
{
    shownFile_.reset();
    const std::optional<std::vector<std::uint8_t>> content = file.read();
    if (!content)
        return compose(std::nullopt, frame);
    const FramePicture picture = compose(std::span<const std::uint8_t>(*content), frame);
    const bool decoded = picture == FramePicture::frameFile;
    if (decoded) {
        if (shownPicture_.empty())
            shownPicture_ = platform::BgraImage(kCameraFrameWidth, kCameraFrameHeight);
        copyPicture(frame, shownPicture_.plane());
    }
    shownFile_ = ShownFile { file.identity(), decoded };
    return picture;
}

} // namespace halvio
