#pragma once

#include "halvio/frames/Frame.h"
#include "halvio/output/HalvioFrameBridge.h"
#include "halvio/output/OutputCaptureSource.h"

#include <platform/dispatch/Queue.h>
#include <platform/image/JpegEncoder.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace halvio {

// Photographs a region of the Output web view at the page's requested rate,
// encodes each picture as JPEG and submits it. A repeating drift-free timer
// ticks at 1/fps s; at most one picture is outstanding, and a tick that finds
// one outstanding is skipped and counted, so a slow engine lowers the frame
// rate instead of building a queue. Every ten seconds or more a metrics line
// goes to the log. Bound to the main queue.
class OutputCaptureLoop : public std::enable_shared_from_this<OutputCaptureLoop> {
public:
    using FrameSubmitter = std::function<void(JpegBytes, std::int64_t width, std::int64_t height, std::int64_t fps)>;

    static constexpr std::int64_t kMinimumSide = 240;
    static constexpr std::int64_t kMaximumSide = 4096;
    static constexpr std::int64_t kMinimumFPS = 1;
    static constexpr std::int64_t kMaximumFPS = 30;
    static constexpr int kJpegQuality = 82;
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
    // Stops ticking. A picture already outstanding is still submitted.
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

private:
    OutputCaptureLoop(platform::Queue &mainQueue, OutputCaptureSource &source, FrameSubmitter submit);

    void startMetricsWindow();
    void completeSnapshot(std::optional<platform::BgraImage> picture, platform::Duration startedAt);

    platform::Queue &mainQueue_;
    OutputCaptureSource &source_;
    const FrameSubmitter submit_;
    platform::JpegEncoder encoder_;

    std::unique_ptr<platform::Timer> timer_;
    platform::Duration tickInterval_{};
    CaptureRect rect_;
    std::int64_t width_ = 640;
    std::int64_t height_ = 480;
    std::int64_t fps_ = 24;
    bool snapshotInFlight_ = false;

    platform::Duration windowStartedAt_;
    std::int64_t windowFrames_ = 0;
    std::int64_t windowAttempts_ = 0;
    std::int64_t windowSkipped_ = 0;
    std::int64_t windowFailures_ = 0;
    double windowLatencyMilliseconds_ = 0;
};

} // namespace halvio
