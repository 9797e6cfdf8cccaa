#pragma once

#include "halvio/frames/CapturedPicture.h"
#include "halvio/output/HalvioFrameBridge.h"
#include "halvio/output/OutputCaptureSource.h"

#include <platform/dispatch/Queue.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace halvio {

// Photographs a region of the Output web view at the page's requested rate
// and submits each picture, to be scaled to the requested width (at most
// 4096 x 4096) and encoded as JPEG off the main thread. A repeating
// drift-free timer ticks at 1/fps s; at most one picture is outstanding, also
// across a stop and a new start, and a tick that finds one outstanding is
// skipped and counted, so a slow engine lowers the frame rate instead of
// building a queue. A stop discards the picture outstanding. Every ten
// seconds or more a metrics line goes to the log. Bound to the main queue.
class OutputCaptureLoop : public std::enable_shared_from_this<OutputCaptureLoop> {
public:
    using FrameSubmitter =
        std::function<void(CapturedPicture, std::int64_t width, std::int64_t height, std::int64_t fps)>;

    static constexpr std::int64_t kMinimumSide = 240;
    static constexpr std::int64_t kMaximumSide = 4096;
    static constexpr std::int64_t kMinimumFPS = 1;
    static constexpr std::int64_t kMaximumFPS = 30;
    static constexpr int kJpegQuality = kCapturedJpegQuality;
    static constexpr platform::Duration kMetricsWindow = std::chrono::seconds(10);

    // `source` must outlive the loop.
    static std::shared_ptr<OutputCaptureLoop> create(platform::Queue &mainQueue, OutputCaptureSource &source,
                                                     FrameSubmitter submit);

    OutputCaptureLoop(const OutputCaptureLoop &) = delete;
    OutputCaptureLoop &operator=(const OutputCaptureLoop &) = delete;

    // Starts capture, or updates the region, size and declared rate of a
    // running one (its tick rate stays). Sizes below 1 or an empty region are
    // ignored; sizes are clamped to 240...4096 and the rate to 1...30.
    void startOutputPageCapture(CaptureRect rect, std::int64_t width, std::int64_t height, std::int64_t fps);
    // Stops ticking at once. A picture already outstanding is discarded when
    // it arrives; until then no new one is asked for.
    void stopOutputPageCapture();
    // One tick.
    void captureOutputPageFrame();
    // Writes the metrics line and starts a new window once the current one is ten seconds old.
    void logOutputCaptureMetricsIfDue();

    bool isRunning() const { return timer_ != nullptr; }
    bool isSnapshotInFlight() const { return snapshotInFlight_; }
    const CaptureRect &rect() const { return rect_; }
    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    std::int64_t fps() const { return fps_; }
    // The running timer's interval; zero while stopped.
    platform::Duration tickInterval() const { return timer_ ? tickInterval_ : platform::Duration::zero(); }

    // Since creation, for measurements: frames submitted, and the main
    // thread's CPU time the capture took for them (ticks, painting, completions).
    struct Statistics {
        std::int64_t frames = 0;
        platform::Duration mainThreadTime{};
    };
    Statistics statistics() const { return statistics_; }

private:
    OutputCaptureLoop(platform::Queue &mainQueue, OutputCaptureSource &source, FrameSubmitter submit);

    void startMetricsWindow();
    void requestPicture(const CaptureRect &region);
    void completeSnapshot(std::optional<platform::BgraImage> picture, platform::Duration startedAt,
                          std::uint64_t session, std::optional<PictureSize> size);
    void countFailure();

    platform::Queue &mainQueue_;
    OutputCaptureSource &source_;
    const FrameSubmitter submit_;

    std::unique_ptr<platform::Timer> timer_;
    platform::Duration tickInterval_{};
    CaptureRect rect_;
    std::int64_t width_ = 640;
    std::int64_t height_ = 480;
    std::int64_t fps_ = 24;
    bool snapshotInFlight_ = false;
    // Advanced by every stop: a picture asked for in an earlier session is discarded.
    std::uint64_t session_ = 0;
    Statistics statistics_;

    platform::Duration windowStartedAt_;
    std::int64_t windowFrames_ = 0;
    std::int64_t windowAttempts_ = 0;
    std::int64_t windowSkipped_ = 0;
    std::int64_t windowFailures_ = 0;
    double windowLatencyMilliseconds_ = 0;
};

} // namespace halvio
