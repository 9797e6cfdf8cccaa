// The output side of ExtensionDeviceSource: the frame clock and what each
// tick sends on the source stream.
#include <chrono>
#include <limits>

#include "TirneloExtension/ExtensionProvider/ExtensionDeviceSource.h"
#include "TirneloExtension/ExtensionProvider/ExtensionLog.h"
#include "TirneloExtension/ExtensionProvider/SourceStreamSource.h"
#include "TirneloExtension/Rendering/StandbyPicture.h"
#include "TirneloExtension/Rendering/TransformRenderer.h"
#include "platform/media/FourCC.h"

namespace tirnelo {

namespace {

// The slack the timer may take on each tick, small beside a frame of about 33 ms at 30 frames a
// second.
constexpr auto kTimerLeeway = std::chrono::milliseconds(1);

platform::Plane planeOf(const media::PixelBuffer &buffer, size_t plane)
{
    return { buffer.baseAddressOfPlane(plane), static_cast<std::ptrdiff_t>(buffer.bytesPerRowOfPlane(plane)),
             static_cast<int>(buffer.widthOfPlane(plane)), static_cast<int>(buffer.heightOfPlane(plane)) };
}

FramePlanes framePlanesOf(const media::PixelBuffer &buffer)
{
    FramePlanes planes;
    planes.pixelFormat = buffer.pixelFormat();
    // Bounded by both counts, so a buffer with more planes than the array holds cannot write past
    // its end. Entries without a plane keep their defaults, which hasAllPlanes() then tests.
    for (size_t plane = 0; plane < buffer.planeCount() && plane < planes.planes.size(); ++plane)
        planes.planes[plane] = planeOf(buffer, plane);
    return planes;
}

ConstFramePlanes constFramePlanesOf(const media::PixelBuffer &buffer)
{
    const FramePlanes planes = framePlanesOf(buffer);
    return { planes.pixelFormat, { planes.planes[0], planes.planes[1] } };
}

bool hasAllPlanes(const FramePlanes &planes, size_t count)
{
    for (size_t plane = 0; plane < count; ++plane) {
        if (!planes.planes[plane].data)
            return false;
    }
    return true;
}

// Keeps a pixel buffer locked for the life of the object.
class BufferLock {
public:
    // A failed lock is remembered, so that the destructor does not unlock what was never locked.
    // Callers must check locked() before they touch the pixels.
    BufferLock(media::PixelBuffer &buffer, media::LockFlags flags)
        : buffer_(buffer), flags_(flags), locked_(buffer.lock(flags) == media::BufferStatus::success)
    {
    }
    ~BufferLock()
    {
        if (locked_)
            buffer_.unlock(flags_);
    }
    // A copy would unlock the same buffer a second time.
    BufferLock(const BufferLock &) = delete;
    BufferLock &operator=(const BufferLock &) = delete;

    bool locked() const { return locked_; }

private:
    media::PixelBuffer &buffer_;
    media::LockFlags flags_;
    bool locked_;
};

} // namespace

void ExtensionDeviceSource::startStreaming()
{
    // The mutex stays held while this thread waits for the timer queue, so the frame code that
    // runs on that queue must not take it.
    std::lock_guard lock(streamingMutex_);
    bool hasPool = false;
    // Without a pool there is nothing to draw standby frames into, so the start is neither counted
    // nor given a clock.
    timerQueue_->sync([this, &hasPool] { hasPool = bufferPool_ != nullptr; });
    if (!hasPool)
        return;
    // Four billion outstanding starts cannot happen in use; wrapping round would stop the clock early.
    if (streamingCounter_ == std::numeric_limits<uint32_t>::max())
        fatalError("Too many outstanding stream starts");
    ++streamingCounter_;
    // Later starts share the running timer and only raise the count.
    if (timer_)
        return;
    int64_t frameRate = 30;
    timerQueue_->sync([this, &frameRate] { frameRate = activeFormat_.frameRate(); });
    // At 30 frames a second this is 1.0 / 30, about 33.3 ms. The division is done in double, since
    // whole numbers would give 0.
    const auto interval
        = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(1.0 / frameRate));
    // The first tick is due at once, not one interval later.
    timer_ = timerQueue_->scheduleTimer(
        platform::Duration::zero(), interval, kTimerLeeway,
        platform::weakTask(weak_from_this(), [](ExtensionDeviceSource &self) { self.emitFrame(); }));
}

void ExtensionDeviceSource::stopStreaming()
{
    std::lock_guard lock(streamingMutex_);
    // The last stop and a stop without a start both end here, so the unsigned count cannot drop
    // below 0 and wrap. After three starts, two stops take the count from 3 to 1 and the third
    // cancels the timer.
    if (streamingCounter_ <= 1) {
        streamingCounter_ = 0;
        if (timer_) {
            timer_->cancel();
            timer_.reset();
        }
        return;
    }
    --streamingCounter_;
}

void ExtensionDeviceSource::emitFrame()
{
    // Stays empty until a producer frame has been stored, so the policy can tell "no frame yet"
    // from an old one. A frame stored at 10.0 s has an age of 0.4 at a tick at 10.4 s.
    std::optional<double> age;
    if (lastSinkHostTimeSeconds_)
        age = hostTimeSeconds() - *lastSinkHostTimeSeconds_;
    // The policy sees only the connection and the age, so the buffer is checked as well before it
    // is used.
    if (standbyPolicy_.state(producerConnected_, age).kind() == SignalState::Kind::live && latestSinkBuffer_)
        sendSinkFrame(latestSinkBuffer_);
    else
        sendStandbyFrame();
}

void ExtensionDeviceSource::sendSinkFrame(const std::shared_ptr<media::SampleBuffer> &sample)
{
    // Each step may fail: no image, no pool, a pixel format that cannot be rendered or no sample.
    // All of these fall through to the untransformed frame below, so the picture does not stop.
    if (!transform_.isIdentity()) {
        if (const std::shared_ptr<media::PixelBuffer> &image = sample->imageBuffer()) {
            if (media::PixelBufferPool *pool = transformPool(*image)) {
                if (auto rendered = renderTransform(transform_, *image, *pool)) {
                    if (auto transformed = makeSampleBuffer(std::move(rendered))) {
                        deliver(*transformed);
                        return;
                    }
                }
            }
        }
    }

    // Pass-through: the producer's pixels with the camera's own timing.
    const media::Time duration = media::Time::make(1, static_cast<int32_t>(activeFormat_.frameRate()));
    // A copy gets the new timing because the stored sample may be sent again on the next tick,
    // with a later time. If the copy fails, the sample goes out with the timing it came with.
    auto retimed = sample->copyWithNewTiming({ duration, hostTimeNow(), media::Time::invalid() });
    deliver(retimed ? *retimed : *sample);
}

media::PixelBufferPool *ExtensionDeviceSource::transformPool(const media::PixelBuffer &image)
{
    const TransformPoolKey key { image.width(), image.height(), image.pixelFormat() };
    // The pool is kept while size and pixel format stay the same. A change from 1280x720 to
    // 1920x1080 replaces it, and a pool that could not be made is tried again on the next call.
    // The pointer is borrowed and holds until the next replacement.
    if (transformPool_ && transformPoolKey_ == key)
        return transformPool_.get();
    transformPool_ = media::PixelBufferPool::create(key.format, key.width, key.height);
    transformPoolKey_ = key;
    return transformPool_.get();
}

std::shared_ptr<media::PixelBuffer> ExtensionDeviceSource::renderTransform(const FrameTransform &transform,
                                                                           media::PixelBuffer &source,
                                                                           media::PixelBufferPool &pool)
{
    if (!planeOperation(transform))
        return nullptr;
    // The plane count follows from the format: one for BGRA, two for the 420 formats with their
    // separate luma and chroma. Other formats are turned down before a buffer is taken from the
    // pool.
    const uint32_t format = source.pixelFormat();
    size_t planeCount = 0;
    if (format == media::kPixelFormatBGRA)
        planeCount = 1;
    else if (format == media::kPixelFormat420v || format == media::kPixelFormat420f)
        planeCount = 2;
    else
        return nullptr;

    media::PooledBuffer destination = pool.createPixelBuffer();
    if (destination.status != media::BufferStatus::success || !destination.buffer)
        return nullptr;

    // Both locks are taken before the plane addresses are read and last until the function
    // returns. They are declared after the destination, so they are released while its buffer
    // still exists.
    BufferLock sourceLock(source, media::LockFlags::readOnly);
    BufferLock destinationLock(*destination.buffer, media::LockFlags::readWrite);
    if (!sourceLock.locked() || !destinationLock.locked())
        return nullptr;
    const FramePlanes sourcePlanes = framePlanesOf(source);
    const FramePlanes destinationPlanes = framePlanesOf(*destination.buffer);
    if (source.planeCount() < planeCount || !hasAllPlanes(sourcePlanes, planeCount)
        || !hasAllPlanes(destinationPlanes, planeCount))
        return nullptr;
    // The namespace is needed: inside the class the plain name finds this member function, not the
    // free one.
    if (!tirnelo::renderTransform(transform, constFramePlanesOf(source), destinationPlanes))
        return nullptr;
    return destination.buffer;
}

std::shared_ptr<media::SampleBuffer> ExtensionDeviceSource::makeSampleBuffer(std::shared_ptr<media::PixelBuffer> image)
{
    // Read before the image is moved away below. The image must not be null.
    const auto description = media::VideoFormatDescription::forImageBuffer(*image);
    // The sample carries the current host time as its presentation time and leaves the duration
    // and decode time unset.
    const media::SampleTimingInfo timing { media::Time::invalid(), hostTimeNow(), media::Time::invalid() };
    media::CreatedSample created = media::SampleBuffer::create(std::move(image), description, timing);
    if (created.status != media::SampleStatus::success || !created.sample) {
        extensionLog().error("Failed to create sample buffer: " + std::to_string(static_cast<int32_t>(created.status)));
        return nullptr;
    }
    return created.sample;
}

void ExtensionDeviceSource::sendStandbyFrame()
{
    // Only a failed format change leaves no pool while the clock runs; such ticks send nothing.
    if (!bufferPool_)
        return;
    // The threshold in these attributes makes the pool refuse a buffer instead of growing while
    // readers still hold earlier ones. The tick is then logged and skipped.
    media::PooledBuffer pooled = bufferPool_->createPixelBuffer(bufferAuxAttributes_);
    if (pooled.status != media::BufferStatus::success || !pooled.buffer) {
        extensionLog().error("Out of pixel buffers: " + std::to_string(static_cast<int32_t>(pooled.status)));
        return;
    }
    drawStandbyPicture(*pooled.buffer);
    if (auto sample = makeSampleBuffer(std::move(pooled.buffer)))
        deliver(*sample);
}

void ExtensionDeviceSource::drawStandbyPicture(media::PixelBuffer &buffer)
{
    BufferLock lock(buffer, media::LockFlags::readWrite);
    if (!lock.locked())
        return;
    // The drawing follows the active format, which setActiveFormat() also used to make the pool,
    // so the buffer has the matching layout. Two planes are needed for nv12, one for the rest.
    if (activeFormat_.pixelFormat() == CameraFormat::PixelFormat::nv12) {
        if (buffer.planeCount() >= 2)
            drawStandbyNv12(planeOf(buffer, 0), planeOf(buffer, 1));
    } else {
        drawStandbyBgra(planeOf(buffer, 0));
    }
}

void ExtensionDeviceSource::deliver(const media::SampleBuffer &sample)
{
    const std::shared_ptr<camera::Stream> &stream = sourceStreamSource_->stream();
    if (!stream)
        return;
    // A producer's own timing may lack a presentation time: that, or a negative one, is sent as 0.
    const media::Time presentation = sample.presentationTimeStamp().convertScale(media::kNanosecondTimescale);
    // The stream wants nanoseconds: a time of 90000 at a timescale of 30000 is 3 s and is sent as
    // 3000000000. The sign is tested before the cast, since a negative value would turn into a
    // huge unsigned one.
    const uint64_t hostTime
        = presentation.isValid() && presentation.value > 0 ? static_cast<uint64_t>(presentation.value) : 0;
    stream->send(sample, camera::kDiscontinuityNone, hostTime);
}

media::Time ExtensionDeviceSource::hostTimeNow() const
{
    // The same clock as in hostTimeSeconds(), here as whole nanoseconds for timestamps and there
    // as a double for ages.
    return media::Time::make(timerQueue_->clock().now().count(), media::kNanosecondTimescale);
}

double ExtensionDeviceSource::hostTimeSeconds() const
{
    return std::chrono::duration<double>(timerQueue_->clock().now()).count();
}

} // namespace tirnelo
