/*
 * Delivers the newest submitted picture to a camera sink, connecting on demand and repeating the
 * last picture when submissions pause. submit fills a one-frame slot and schedules a drain on the
 * work queue; the drain calls deliver, which connects, draws into a pooled buffer and sends it. A
 * timer started on the first connection calls deliver with the remembered frame. lock_ covers the
 * slot, the remembered frame, its arrival time and the scheduled flag. The connection, the
 * renderer and the log flags have no lock and are used only on the work queue, which must run one
 * task at a time.
 */
#include "halvio/frames/TirneloFrameSink.h"

#include "FramesLog.h"

#include <platform/camera/client/HardwareConnection.h>
#include <platform/dispatch/SerialQueue.h>
#include <platform/dispatch/Task.h>
#include <platform/image/PictureScaling.h>
#include <platform/media/PixelBufferPool.h>
#include <platform/settings/BuildSettings.h>

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace halvio {

namespace {

constexpr const char *kConnectedMessage = "Halvio is feeding the Tirnelo camera.";
constexpr const char *kConnectionFailurePrefix = "Tirnelo frame output is unavailable: ";
constexpr const char *kConversionFailureMessage = "Halvio could not convert a frame for Tirnelo.";

bool isSupportedSide(std::int64_t side)
{
    return side >= TirneloFrameSink::kMinimumSide && side <= TirneloFrameSink::kMaximumSide;
}

// Copies BGRA rows with every pixel made opaque: painted pixels may leave their alpha undefined.
// Four pixels at a time, as fast as a plain copy.
void copyOpaque(platform::ConstPlane source, platform::Plane destination)
{
    using Pixels = std::uint32_t __attribute__((vector_size(16)));
    // The mask relies on little-endian order, where the fourth byte in memory is the highest of
    // the integer: bytes 10 20 30 00 load as 0x00302010, become 0xff302010 and are stored as 10 20
    // 30 ff.
    constexpr std::uint32_t kAlpha = 0xff000000u; // the fourth byte, B G R A
    constexpr Pixels kAlphas = {kAlpha, kAlpha, kAlpha, kAlpha};
    // The destination sets the extent, so the source must be at least as wide and as tall.
    for (int y = 0; y < destination.height; ++y) {
        const std::uint8_t *from = source.row(y);
        std::uint8_t *to = destination.row(y);
        int x = 0;
        // With a width of 10, this loop takes pixels 0 to 3 and 4 to 7, and the loop after it
        // takes 8 and 9.
        for (; x + 4 <= destination.width; x += 4) {
            Pixels pixels;
            // memcpy because a row, or a picture that starts partway into one, need not be aligned
            // to 16 bytes.
            std::memcpy(&pixels, from + x * 4, sizeof pixels);
            pixels |= kAlphas;
            std::memcpy(to + x * 4, &pixels, sizeof pixels);
        }
        for (; x < destination.width; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, from + x * 4, 4);
            pixel |= kAlpha;
            std::memcpy(to + x * 4, &pixel, 4);
        }
    }
}

void makeOpaque(platform::Plane plane)
{
    // Working in place is fine because each group of pixels is loaded in full before it is written
    // back to the same position.
    copyOpaque(plane, plane);
}

// Takes a BGRA buffer of the pool's size, has `draw` fill it while it is locked, and returns it only when
// drawing succeeded.
template<typename Draw>
std::shared_ptr<media::PixelBuffer> drawnPoolBuffer(std::int64_t width, std::int64_t height,
                                                    media::PixelBufferPool &pool, Draw &&draw)
{
    // The plane below is described with the caller's width and height, so a pool of another size
    // could let drawing run past the buffer.
    if (pool.width() != width || pool.height() != height || pool.pixelFormat() != media::kPixelFormatBGRA)
        return nullptr;
    media::PooledBuffer pooled = pool.createPixelBuffer();
    if (pooled.status != media::BufferStatus::success || !pooled.buffer)
        return nullptr;
    media::PixelBuffer &buffer = *pooled.buffer;
    if (buffer.lock(media::LockFlags::readWrite) != media::BufferStatus::success)
        return nullptr;
    const platform::Plane destination { buffer.baseAddress(), static_cast<std::ptrdiff_t>(buffer.bytesPerRow()),
                                        static_cast<int>(width), static_cast<int>(height) };
    // An unusable plane is never passed to draw. The outcome is kept in a variable so that the
    // buffer is unlocked after a refused drawing as well as a successful one.
    const bool drawn = destination.isUsable(platform::kBgraBytesPerPixel) && draw(destination);
    buffer.unlock(media::LockFlags::readWrite);
    return drawn ? std::move(pooled.buffer) : nullptr;
}

} // namespace

std::shared_ptr<TirneloFrameSink> TirneloFrameSink::create()
{
    // The connector is only stored here; connectIfNeeded calls it when a frame is to be delivered.
    return create(std::make_shared<platform::SerialQueue>(platform::build::suite(".tirnelo")), [] {
        return TirneloCMIOSink::open(camera::hardware::HardwareConnection::shared());
    });
}

std::shared_ptr<TirneloFrameSink> TirneloFrameSink::create(std::shared_ptr<platform::Queue> workQueue,
                                                           Connector connector)
{
    return std::shared_ptr<TirneloFrameSink>(new TirneloFrameSink(std::move(workQueue), std::move(connector)));
}

TirneloFrameSink::TirneloFrameSink(std::shared_ptr<platform::Queue> workQueue, Connector connector)
    : workQueue_(std::move(workQueue)), connector_(std::move(connector))
{
}

TirneloFrameSink::~TirneloFrameSink() = default;

void TirneloFrameSink::submit(JpegBytes jpegData, std::int64_t width, std::int64_t height, std::int64_t fps)
{
    // Exactly one of the two picture members is set, and deliver picks its path by that. The rate
    // is clamped here, but the size is checked only in deliver, where a bad one counts as a
    // conversion failure.
    store(Frame { std::move(jpegData), nullptr, width, height, std::clamp(fps, kMinimumFPS, kMaximumFPS) });
}

void TirneloFrameSink::submit(PicturePixels pixels, std::int64_t width, std::int64_t height, std::int64_t fps)
{
    store(Frame { nullptr, std::move(pixels), width, height, std::clamp(fps, kMinimumFPS, kMaximumFPS) });
}

void TirneloFrameSink::store(Frame frame)
{
    counters_.framesSubmitted.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard guard(lock_);
        // Two references to one frame: the drain empties latestFrame_, while lastGoodFrame_ stays
        // for the hold timer. It is remembered on arrival, before any conversion has been tried.
        latestFrame_ = frame;
        lastGoodFrame_ = std::move(frame);
        lastFrameReceivedAt_ = workQueue_->clock().now();
        // The scheduled drain will pick up this frame, which has replaced any that was still
        // waiting.
        if (workScheduled_)
            return;
        workScheduled_ = true;
    }
    // Unlike the weak tasks elsewhere, this one owns the sink, so a submitted frame is still
    // handled if the last outside owner lets go. shared_from_this needs the object to be held by a
    // shared_ptr, as create ensures.
    workQueue_->async([self = shared_from_this()] { self->drainLatestFrames(); });
}

TirneloFrameSink::Statistics TirneloFrameSink::statistics() const
{
    // The counters are read one after another, so under load they need not describe the same
    // moment.
    return Statistics {
        counters_.framesSubmitted.load(),
        counters_.connectionAttempts.load(),
        counters_.framesSent.load(),
        counters_.framesDropped.load(),
        counters_.conversionFailures.load(),
        counters_.heldFramesRepeated.load(),
        counters_.pooledBuffers.load(),
    };
}

void TirneloFrameSink::releaseUnusedMemory()
{
    // Runs on the work queue because deliver may be using a pool. The connection stays open, and
    // the next frame creates its pool again.
    workQueue_->async(platform::weakTask(weak_from_this(), [](TirneloFrameSink &sink) {
        if (!sink.sink_)
            return;
        sink.sink_->releasePools();
        sink.counters_.pooledBuffers.store(sink.sink_->pooledBuffers(), std::memory_order_relaxed);
    }));
}

void TirneloFrameSink::flush()
{
    workQueue_->sync([] {});
}

void TirneloFrameSink::drainLatestFrames()
{
    for (;;) {
        std::optional<Frame> frame;
        {
            std::lock_guard guard(lock_);
            frame = std::exchange(latestFrame_, std::nullopt);
            if (!frame) {
                // Cleared in the same locked section that found the slot empty. Otherwise a frame
                // stored in between would see the flag still set and wait without a drain.
                workScheduled_ = false;
                return;
            }
        }
        // Called without the lock, so connecting and converting do not hold up submit.
        deliver(*frame);
    }
}

void TirneloFrameSink::deliver(const Frame &frame)
{
    // A frame that arrives while there is no connection counts neither as dropped nor as a
    // conversion failure.
    if (!connectIfNeeded() || !sink_)
        return;
    const bool hasPicture = frame.pixels ? !frame.pixels->empty() : !isEmpty(frame.jpegData);
    if (!isSupportedSide(frame.width) || !isSupportedSide(frame.height) || !hasPicture) {
        reportConversionFailure();
        return;
    }
    // The pointer belongs to the sink and stays valid for this delivery, as nothing below asks for
    // another pool or releases them.
    media::PixelBufferPool *pool = sink_->pixelBufferPool(frame.width, frame.height);
    if (!pool) {
        reportConversionFailure();
        return;
    }
    std::shared_ptr<media::PixelBuffer> buffer;
    try {
        buffer = frame.pixels ? makePixelBuffer(*frame.pixels, frame.width, frame.height, *pool)
                              : makePixelBuffer(renderer_, *frame.jpegData, frame.width, frame.height, *pool);
    } catch (const std::bad_alloc &) {
        buffer = nullptr;
    }
    // Updated before the result is checked, since a failed conversion may also have made the pool
    // allocate a buffer.
    counters_.pooledBuffers.store(sink_->pooledBuffers(), std::memory_order_relaxed);
    if (!buffer) {
        reportConversionFailure();
        return;
    }
    // A full queue drops the frame silently: the camera still holds a recent one.
    if (sink_->send(buffer, frame.fps)) {
        counters_.framesSent.fetch_add(1, std::memory_order_relaxed);
        // Only a frame that was sent re-arms the conversion log; a dropped one leaves it as it is.
        didLogFrameConversionFailure_ = false;
    } else {
        counters_.framesDropped.fetch_add(1, std::memory_order_relaxed);
    }
}

void TirneloFrameSink::reportConversionFailure()
{
    counters_.conversionFailures.fetch_add(1, std::memory_order_relaxed);
    // Each failure is counted, but only the first of a run is logged.
    if (didLogFrameConversionFailure_)
        return;
    framesLog().error(kConversionFailureMessage);
    didLogFrameConversionFailure_ = true;
}

bool TirneloFrameSink::connectIfNeeded()
{
    const platform::Duration now = workQueue_->clock().now();
    if (sink_ && !sink_->isStarted()) {
        // Its extension went away: the camera counts as missing until it is back.
        framesLog().error(kConnectionFailurePrefix + TirneloCMIOSink::ConnectionError::streamStopped().description());
        // The lost stream has just been logged, so failed attempts to reconnect stay quiet until
        // one succeeds.
        didLogConnectionFailure_ = true;
        sink_.reset();
        // Counts the loss as an attempt, so reopening waits for a full retry interval.
        lastConnectionAttempt_ = now;
        return false;
    }
    if (sink_)
        return true;
    // The first attempt goes ahead at once because no time is recorded yet. After an attempt at
    // time T, calls return false until T + kConnectionRetryInterval.
    if (lastConnectionAttempt_ && now - *lastConnectionAttempt_ < kConnectionRetryInterval)
        return false;
    // Recorded before the outcome is known, so failed attempts are spaced out too.
    lastConnectionAttempt_ = now;
    counters_.connectionAttempts.fetch_add(1, std::memory_order_relaxed);

    TirneloCMIOSink::OpenResult result = connector_();
    if (auto *error = std::get_if<TirneloCMIOSink::ConnectionError>(&result)) {
        if (!didLogConnectionFailure_) {
            framesLog().error(kConnectionFailurePrefix + error->description());
            didLogConnectionFailure_ = true;
        }
        return false;
    }
    sink_ = std::move(std::get<std::unique_ptr<TirneloCMIOSink>>(result));
    // A connector may also return a null sink; that is no connection, though it is not logged.
    if (!sink_)
        return false;
    startHoldFrameTimer();
    framesLog().notice(kConnectedMessage);
    didLogConnectionFailure_ = false;
    return true;
}

void TirneloFrameSink::startHoldFrameTimer()
{
    // The timer outlives a lost connection, so a reconnect must not start a second one.
    if (holdFrameTimer_)
        return;
    // The sink owns the timer, so the task holds it weakly; a strong reference would keep both
    // alive forever.
    holdFrameTimer_ = workQueue_->scheduleTimer(
        kHoldFrameInterval, kHoldFrameInterval, kHoldFrameLeeway,
        platform::weakTask(weak_from_this(), [](TirneloFrameSink &sink) { sink.repeatHeldFrame(); }));
}

void TirneloFrameSink::repeatHeldFrame()
{
    std::optional<Frame> frame;
    std::optional<platform::Duration> receivedAt;
    {
        std::lock_guard guard(lock_);
        // Copied out under the lock because deliver runs without it and submit may replace the
        // frame meanwhile.
        frame = lastGoodFrame_;
        receivedAt = lastFrameReceivedAt_;
    }
    // Fresh frames are still arriving.
    if (receivedAt && workQueue_->clock().now() - *receivedAt < kHoldFrameSilence)
        return;
    if (!frame)
        return;
    // Counts the attempt: a repeat that is then dropped or cannot be converted is included.
    counters_.heldFramesRepeated.fetch_add(1, std::memory_order_relaxed);
    // Going through deliver also notices a stopped stream and retries the connection while no new
    // frames arrive. The arrival time is left alone, so repeats continue on later ticks until a
    // new frame is submitted.
    deliver(*frame);
}

std::shared_ptr<media::PixelBuffer> TirneloFrameSink::makePixelBuffer(platform::JpegRenderer &renderer,
                                                                      std::span<const std::uint8_t> jpegData,
                                                                      std::int64_t width, std::int64_t height,
                                                                      media::PixelBufferPool &pool)
{
    if (!isSupportedSide(width) || !isSupportedSide(height))
        return nullptr;
    return drawnPoolBuffer(width, height, pool, [&](const platform::Plane &destination) {
        return renderer.drawFitted(jpegData, destination).ok();
    });
}

std::shared_ptr<media::PixelBuffer> TirneloFrameSink::makePixelBuffer(const platform::BgraImage &pixels,
                                                                      std::int64_t width, std::int64_t height,
                                                                      media::PixelBufferPool &pool)
{
    if (!isSupportedSide(width) || !isSupportedSide(height) || pixels.empty())
        return nullptr;
    const platform::PictureRect fitted =
        platform::fittedRect(pixels.width(), pixels.height(), static_cast<int>(width), static_cast<int>(height));
    // Refused before a buffer is taken from the pool, as there would be no area to scale into.
    if (fitted.width < 1 || fitted.height < 1)
        return nullptr;
    return drawnPoolBuffer(width, height, pool, [&](const platform::Plane &destination) {
        // One step from the captured pixels to the camera's: a copy at the same size, else one scale.
        const platform::Plane picture = platform::subPlane(destination, fitted);
        // Compares with the fitted area, not the whole buffer, so a picture that needs bars can
        // still be copied without scaling.
        if (fitted.width == pixels.width() && fitted.height == pixels.height()) {
            copyOpaque(pixels.plane(), picture);
        } else {
            if (libyuv::ARGBScale(pixels.data(), static_cast<int>(pixels.bytesPerRow()), pixels.width(),
                                  pixels.height(), picture.data, static_cast<int>(picture.bytesPerRow),
                                  picture.width, picture.height, libyuv::kFilterBox)
                != 0)
                return false;
            // The scaler carries over whatever alpha the source had, so it is set afterwards, in
            // the picture's area only.
            makeOpaque(picture);
        }
        // A pooled buffer may still hold an earlier frame, so the area around the picture has to
        // be painted each time.
        platform::paintBarsAround(destination, fitted);
        return true;
    });
}

} // namespace halvio
