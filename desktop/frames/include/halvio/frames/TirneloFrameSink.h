#pragma once

#include "halvio/frames/Frame.h"
#include "halvio/frames/TirneloCMIOSink.h"

#include <platform/dispatch/Clock.h>
#include <platform/image/JpegRenderer.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace platform {
class Queue;
class Timer;
} // namespace platform

namespace halvio {

// Feeds frames into the Tirnelo virtual camera's sink stream. submit() only stores the newest
// frame and schedules work; connecting, converting each JPEG to a letterboxed BGRA buffer of the
// declared size and enqueueing run on a serial work queue. A missing camera costs one connection
// attempt per 2 s while frames arrive; so does one that goes away while connected (its extension
// ended), once the service has said so. Once connected, a hold timer repeats the last frame every
// 67 ms while the producer has been silent for 100 ms, so the camera keeps a live picture.
class TirneloFrameSink : public std::enable_shared_from_this<TirneloFrameSink> {
public:
    using Connector = std::function<TirneloCMIOSink::OpenResult()>;

    static constexpr std::int64_t kMinimumSide = 240;
    static constexpr std::int64_t kMaximumSide = 4096;
    static constexpr std::int64_t kMinimumFPS = 1;
    static constexpr std::int64_t kMaximumFPS = 60;
    static constexpr platform::Duration kConnectionRetryInterval = std::chrono::seconds(2);
    static constexpr platform::Duration kHoldFrameInterval = std::chrono::milliseconds(67);
    static constexpr platform::Duration kHoldFrameLeeway = std::chrono::milliseconds(4);
    static constexpr platform::Duration kHoldFrameSilence = std::chrono::milliseconds(100);

    // What the client did so far, for tools and diagnostics.
    struct Statistics {
        std::uint64_t framesSubmitted = 0;
        std::uint64_t connectionAttempts = 0;
        std::uint64_t framesSent = 0;
        // The sink queue was full or the sample could not be made.
        std::uint64_t framesDropped = 0;
        std::uint64_t conversionFailures = 0;
        // Sends of the last frame by the hold timer.
        std::uint64_t heldFramesRepeated = 0;
        // Buffers the camera's pools own, as of the last frame sent or release.
        std::uint64_t pooledBuffers = 0;
    };

    // Works on the queue "{suite}.tirnelo" over the process's connection to the camera service.
    static std::shared_ptr<TirneloFrameSink> create();
    // Works on the given serial queue (and its clock); connector opens the camera.
    static std::shared_ptr<TirneloFrameSink> create(std::shared_ptr<platform::Queue> workQueue, Connector connector);

    ~TirneloFrameSink();
    TirneloFrameSink(const TirneloFrameSink &) = delete;
    TirneloFrameSink &operator=(const TirneloFrameSink &) = delete;

    // Called on the main thread; fps is clamped to 1...60.
    void submit(JpegBytes jpegData, std::int64_t width = 1280, std::int64_t height = 720, std::int64_t fps = 24);
    // The same for captured pixels, which need no decoding: they are fitted into the declared size
    // as a JPEG picture would be.
    void submit(PicturePixels pixels, std::int64_t width, std::int64_t height, std::int64_t fps);

    Statistics statistics() const;

    // Called on the main thread when capture stops: the buffer pools of every size go, so those of a
    // large capture do not outlive it. The repeats of the last frame then make a pool of its size
    // again, only as large as they need.
    void releaseUnusedMemory();

    // Waits until the work queued so far has finished. For tools and tests, like the router's.
    void flush();

    // A width x height BGRA buffer from the pool with the JPEG fitted whole and centred, black bars
    // filling the rest; null when the size lies outside 240...4096 or the JPEG or buffer fails.
    static std::shared_ptr<media::PixelBuffer> makePixelBuffer(platform::JpegRenderer &renderer,
                                                               std::span<const std::uint8_t> jpegData,
                                                               std::int64_t width, std::int64_t height,
                                                               media::PixelBufferPool &pool);
    // The same from BGRA pixels; the result is opaque whatever their alpha.
    static std::shared_ptr<media::PixelBuffer> makePixelBuffer(const platform::BgraImage &pixels, std::int64_t width,
                                                               std::int64_t height, media::PixelBufferPool &pool);

private:
    TirneloFrameSink(std::shared_ptr<platform::Queue> workQueue, Connector connector);

    void store(Frame frame);
    void drainLatestFrames();
    bool connectIfNeeded();
    void startHoldFrameTimer();
    void repeatHeldFrame();
    void deliver(const Frame &frame);
    void reportConversionFailure();

    const std::shared_ptr<platform::Queue> workQueue_;
    const Connector connector_;

    mutable std::mutex lock_;
    std::optional<Frame> latestFrame_;
    std::optional<Frame> lastGoodFrame_;
    std::optional<platform::Duration> lastFrameReceivedAt_; // absent: the distant past
    bool workScheduled_ = false;

    // Touched only on workQueue_. The timer is declared last so that it is cancelled first.
    std::unique_ptr<TirneloCMIOSink> sink_;
    std::optional<platform::Duration> lastConnectionAttempt_;
    bool didLogConnectionFailure_ = false;
    bool didLogFrameConversionFailure_ = false;
    platform::JpegRenderer renderer_;
    std::unique_ptr<platform::Timer> holdFrameTimer_;

    struct Counters {
        std::atomic<std::uint64_t> framesSubmitted{0};
        std::atomic<std::uint64_t> connectionAttempts{0};
        std::atomic<std::uint64_t> framesSent{0};
        std::atomic<std::uint64_t> framesDropped{0};
        std::atomic<std::uint64_t> conversionFailures{0};
        std::atomic<std::uint64_t> heldFramesRepeated{0};
        std::atomic<std::uint64_t> pooledBuffers{0};
    } counters_;
};

} // namespace halvio
