/*
 * Sends the camera's frames from a task that keeps posting its successor on a serial queue. A
 * start is counted and posts beginLoop; each pass sends one frame and posts afterPause, which runs
 * the next pass or ends the loop once running_ is false. For a frame, a pooled buffer is filled by
 * the frame builder, wrapped in a sample stamped with the host time and handed to the attached
 * stream. The start count and running_ change together under a mutex, while loopRunning_ is
 * touched only on the queue.
 */
#include "app-group-camera/HalvioCameraStreamSource.h"

#include <chrono>

#include "app-group-camera/TestPicture.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/media/FourCC.h"
#include "platform/media/SampleBuffer.h"
#include "platform/media/Time.h"
#include "platform/settings/BuildSettings.h"

namespace halvio {

namespace {

constexpr int32_t kFramesPerSecond = 24;
constexpr auto kFramePause
    = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(1.0 / kFramesPerSecond));

std::vector<camera::StreamFormat> makeFormats()
{
    auto description
        = media::VideoFormatDescription::create(media::kPixelFormatBGRA, kCameraFrameWidth, kCameraFrameHeight);
    if (!description)
        return {};
    const media::Time frameDuration = media::Time::make(1, kFramesPerSecond);
    // Shortest and longest frame duration are the same, so the format offers a single rate.
    return { camera::StreamFormat(*description, frameDuration, frameDuration) };
}

} // namespace

HalvioCameraStreamSource::HalvioCameraStreamSource(std::optional<std::filesystem::path> frameURL)
    : frameURL_(std::move(frameURL)), formats_(makeFormats()),
      bufferPool_(media::PixelBufferPool::create(media::kPixelFormatBGRA, kCameraFrameWidth, kCameraFrameHeight)),
      decodeQueue_(std::make_unique<platform::SerialQueue>(platform::build::suite(".camera-decode"))),
      frameBuilder_(*decodeQueue_),
      queue_(std::make_unique<platform::SerialQueue>(platform::build::suite(".camera-extension")))
{
}

HalvioCameraStreamSource::~HalvioCameraStreamSource() = default;

void HalvioCameraStreamSource::attach(const std::shared_ptr<camera::Stream> &stream)
{
    stream_ = stream;
}

bool HalvioCameraStreamSource::startStream(camera::Error *error)
{
    if (formats_.empty()) {
        if (error)
            *error
                = { static_cast<int32_t>(HalvioCameraStreamError::unavailable), "The camera stream is unavailable." };
        return false;
    }
    {
        std::lock_guard lock(startsMutex_);
        ++outstandingStarts_;
        running_.store(true);
    }
    // The task holds the source weakly, so a waiting pass does not keep it alive. weak_from_this
    // is empty unless a shared_ptr owns the source, so it must be owned by one before it is
    // started.
    queue_->async(platform::weakTask(weak_from_this(), [](HalvioCameraStreamSource &self) { self.beginLoop(); }));
    return true;
}

bool HalvioCameraStreamSource::stopStream(camera::Error *)
{
    std::lock_guard lock(startsMutex_);
    // A stop without a start is ignored; the unsigned count would otherwise wrap to 4294967295 and
    // keep the loop running. With two readers, the first stop leaves 1 and running_ stays true,
    // the second leaves 0 and clears it.
    if (outstandingStarts_ > 0)
        --outstandingStarts_;
    running_.store(outstandingStarts_ > 0);
    return true;
}

void HalvioCameraStreamSource::beginLoop()
{
    // A loop that is still pausing after a quick stop and start carries on by
    // itself; a second one would double the frames.
    if (!running_.load() || loopRunning_)
        return;
    loopRunning_ = true;
    runPass();
}

void HalvioCameraStreamSource::runPass()
{
    sendFrame();
    // The pause begins after the frame is sent, so the work adds to it: 3 ms of work and a pause
    // of 41.7 ms make 44.7 ms a frame, about 22 a second.
    queue_->asyncAfter(kFramePause,
                       platform::weakTask(weak_from_this(), [](HalvioCameraStreamSource &self) { self.afterPause(); }));
}

void HalvioCameraStreamSource::afterPause()
{
    if (!running_.load()) {
        // Without this, beginLoop would take the ended loop for a live one and later starts would
        // send no frames.
        loopRunning_ = false;
        return;
    }
    runPass();
}

void HalvioCameraStreamSource::sendFrame()
{
    // Any failure skips this frame; the loop goes on after its pause.
    const std::shared_ptr<camera::Stream> stream = stream_.lock();
    if (!stream || !bufferPool_)
        return;
    media::PooledBuffer pooled = bufferPool_->createPixelBuffer();
    if (pooled.status != media::BufferStatus::success || !pooled.buffer)
        return;
    media::PixelBuffer &buffer = *pooled.buffer;
    if (buffer.lock(media::LockFlags::readWrite) != media::BufferStatus::success)
        return;
    // The row length is taken from the buffer, as rows may be padded beyond 640 x 4 = 2560 bytes.
    const platform::Plane frame { buffer.baseAddress(), static_cast<std::ptrdiff_t>(buffer.bytesPerRow()),
                                  static_cast<int>(buffer.width()), static_cast<int>(buffer.height()) };
    const FramePicture picture = frameBuilder_.build(frameURL_, FrameMoment::now(), frame);
    // Unlocked before the result is judged, so a buffer that got no picture is released from its
    // lock too.
    buffer.unlock(media::LockFlags::readWrite);
    if (picture == FramePicture::nothing)
        return;

    const media::SampleTimingInfo timing { media::Time::make(1, kFramesPerSecond), media::hostTimeNow(),
                                           media::Time::invalid() };
    // front needs a non-empty list, which holds because startStream fails before posting a loop
    // when there is no format.
    media::CreatedSample created
        = media::SampleBuffer::create(std::move(pooled.buffer), formats_.front().formatDescription(), timing);
    if (created.status != media::SampleStatus::success || !created.sample)
        return;

    const media::Time sendTime = media::hostTimeNow().convertScale(media::kNanosecondTimescale);
    // An invalid or non-positive time goes out as 0, since a negative value would become a huge
    // one in the unsigned cast.
    const uint64_t hostTimeNs = sendTime.isValid() && sendTime.value > 0 ? static_cast<uint64_t>(sendTime.value) : 0;
    stream->send(*created.sample, camera::kDiscontinuityNone, hostTimeNs);
}

} // namespace halvio
