// The picture of each Halvio Camera frame: the frame file's, or the colour bars.
#include "app-group-camera/CameraFrame.h"

#include "app-group-camera/TestPicture.h"

#include <libyuv/planar_functions.h>

#include <mutex>
#include <new>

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

// The file's picture at the camera's size; empty when it cannot be read or
// decoded. The decoder reduces a large picture while decoding, so a huge file
// costs its entropy decoding and little more.
platform::BgraImage decodeFrameFile(platform::JpegRenderer &renderer, FreshFrameFile &file)
{
    try {
        const std::optional<std::vector<std::uint8_t>> content = file.read();
        if (!content)
            return {};
        platform::BgraImage picture(kCameraFrameWidth, kCameraFrameHeight);
        if (!renderer.drawStretched(*content, picture.plane()))
            return {};
        return picture;
    } catch (const std::bad_alloc &) {
        return {};
    }
}

} // namespace

FramePicture composeFrame(platform::JpegRenderer &renderer, std::optional<std::span<const std::uint8_t>> jpeg,
                          platform::Plane frame)
{
    if (!isCameraFrame(frame))
        return FramePicture::nothing;
    if (jpeg && renderer.drawStretched(*jpeg, frame).ok())
        return FramePicture::frameFile;
    // A failed decode may have written part of the frame; the bars cover it all.
    drawTestPicture(frame);
    return FramePicture::testPicture;
}

// What the decode queue hands back: the renderer is the queue's alone; the
// finished decode waits here for the frame loop.
struct CameraFrameBuilder::DecodeResult {
    platform::JpegRenderer renderer;
    std::mutex mutex; // guards finished
    std::optional<Decoded> finished;
};

CameraFrameBuilder::CameraFrameBuilder(platform::Queue &decodeQueue)
    : decodeQueue_(decodeQueue), result_(std::make_shared<DecodeResult>())
{
}

CameraFrameBuilder::~CameraFrameBuilder() = default;

FramePicture CameraFrameBuilder::build(const std::optional<std::filesystem::path> &frameFile, const FrameMoment &now,
                                       platform::Plane frame)
{
    if (!isCameraFrame(frame))
        return FramePicture::nothing;
    takeDecoded();
    std::optional<FreshFrameFile> file;
    if (frameFile)
        file = FreshFrameFile::open(*frameFile, now, sighting_);
    if (!file) {
        // The writer stopped: no earlier picture comes back when it starts
        // again, and a version met again is judged anew.
        lastGood_.reset();
        judged_.reset();
        drawTestPicture(frame);
        return FramePicture::testPicture;
    }

    if (judged_ && *judged_ == file->identity()) {
        if (!judgedDecodes_) {
            drawTestPicture(frame);
            return FramePicture::testPicture;
        }
        copyPicture(lastGood_->picture.plane(), frame);
        return FramePicture::frameFile;
    }
    // A new version: one decode at a time, and the newest version when the
    // one under way is done.
    if (!decoding_)
        decode(std::move(*file));
    // The file is fresh, so its writer is at work: the last picture stays
    // until the new one is ready, however long the decode takes.
    if (lastGood_) {
        copyPicture(lastGood_->picture.plane(), frame);
        return FramePicture::lastFrameFile;
    }
    drawTestPicture(frame);
    return FramePicture::testPicture;
}

void CameraFrameBuilder::takeDecoded()
{
    std::optional<Decoded> finished;
    {
        std::lock_guard lock(result_->mutex);
        finished.swap(result_->finished);
    }
    if (!finished)
        return;
    decoding_.reset();
    judged_ = finished->identity;
    judgedDecodes_ = !finished->picture.empty();
    // After a version that shows the bars, no earlier picture comes back.
    if (judgedDecodes_)
        lastGood_ = std::move(finished);
    else
        lastGood_.reset();
}

void CameraFrameBuilder::decode(FreshFrameFile file)
{
    decoding_ = file.identity();
    // A task must be copyable; the open file is not.
    auto opened = std::make_shared<FreshFrameFile>(std::move(file));
    decodeQueue_.async([result = result_, opened]() mutable {
        Decoded decoded { opened->identity(), decodeFrameFile(result->renderer, *opened) };
        // Its descriptor goes before the outcome is handed over.
        opened.reset();
        std::lock_guard lock(result->mutex);
        result->finished = std::move(decoded);
    });
}

} // namespace halvio
