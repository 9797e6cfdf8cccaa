// The Output page capture loop: tick, clip, render, encode, submit, measure.

#include "halvio/output/OutputCaptureLoop.h"

#include "halvio/output/OutputLog.h"

#include <platform/dispatch/Task.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace halvio {

// The picture's own size keeps the smallest width a page may ask for (capturedPictureSize).
static_assert(OutputCaptureLoop::kMinimumSide == kCapturedPictureMinimumWidth);

namespace {

// The part of `rect` inside the view's bounds; nothing when they do not overlap.
std::optional<CaptureRect> clipToView(const CaptureRect &rect, const CaptureViewState &view)
{
    const double left = std::max(rect.x, 0.0);
    const double top = std::max(rect.y, 0.0);
    const double right = std::min(rect.x + rect.width, view.width);
    const double bottom = std::min(rect.y + rect.height, view.height);
    if (!(right > left) || !(bottom > top))
        return std::nullopt;
    return CaptureRect{left, top, right - left, bottom - top};
}

// CPU time of the calling thread: what the capture costs the main thread, however loaded the machine.
platform::Duration threadCpuTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

double milliseconds(platform::Duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

} // namespace

OutputCaptureSource::~OutputCaptureSource() = default;

std::shared_ptr<OutputCaptureLoop> OutputCaptureLoop::create(platform::Queue &mainQueue, OutputCaptureSource &source,
                                                             FrameSubmitter submit)
{
    return std::shared_ptr<OutputCaptureLoop>(new OutputCaptureLoop(mainQueue, source, std::move(submit)));
}

OutputCaptureLoop::OutputCaptureLoop(platform::Queue &mainQueue, OutputCaptureSource &source, FrameSubmitter submit)
    : mainQueue_(mainQueue)
    , source_(source)
    , submit_(std::move(submit))
    , windowStartedAt_(mainQueue.clock().now())
{
}

void OutputCaptureLoop::startOutputPageCapture(CaptureRect rect, std::int64_t width, std::int64_t height,
                                               std::int64_t fps)
{
    if (width < 1 || height < 1)
        return;
    if (!(rect.width > 0) || !(rect.height > 0))
        return;
    rect_ = rect;
    width_ = std::clamp(width, kMinimumSide, kMaximumSide);
    height_ = std::clamp(height, kMinimumSide, kMaximumSide);
    fps_ = std::clamp(fps, kMinimumFPS, kMaximumFPS);
    // A running timer keeps its interval: a new rate changes only what is
    // declared and reported. A page that wants a new tick rate stops first.
    if (timer_)
        return;

    startMetricsWindow();
    captureOutputPageFrame();
    tickInterval_ = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(1.0 / fps_));
    timer_ = mainQueue_.scheduleTimer(tickInterval_, tickInterval_, platform::Duration::zero(),
                                      platform::weakTask(weak_from_this(), [](OutputCaptureLoop &loop) {
                                          loop.captureOutputPageFrame();
                                      }));
}

void OutputCaptureLoop::stopOutputPageCapture()
{
    timer_.reset();
    // The picture outstanding, if any, stays outstanding until it arrives, so that a start right after
    // this one does not ask for a second; it is discarded then.
    ++session_;
}

void OutputCaptureLoop::captureOutputPageFrame()
{
    if (snapshotInFlight_) {
        ++windowSkipped_;
        logOutputCaptureMetricsIfDue();
        return;
    }
    const std::optional<CaptureViewState> view = source_.viewState();
    if (!view || view->hidden)
        return;
    if (!(rect_.width > 0) || !(rect_.height > 0))
        return;
    const std::optional<CaptureRect> region = clipToView(rect_, *view);
    if (!region)
        return;

    const platform::Duration tickStartedAt = threadCpuTime();
    requestPicture(*region);
    statistics_.mainThreadTime += threadCpuTime() - tickStartedAt;
}

void OutputCaptureLoop::requestPicture(const CaptureRect &region)
{
    // The size the frame file holds the picture at: the requested width, the region's aspect ratio,
    // and never more than 4096 on either side, whatever the region.
    const std::optional<PictureSize> size = capturedPictureSize(region.width, region.height, width_);
    snapshotInFlight_ = true;
    const platform::Duration startedAt = mainQueue_.clock().now();
    try {
        source_.renderRegion(region, [weak = weak_from_this(), startedAt, session = session_,
                                      size](std::optional<platform::BgraImage> picture) {
            if (const auto loop = weak.lock())
                loop->completeSnapshot(std::move(picture), startedAt, session, size);
        });
    } catch (const std::exception &) {
        // No picture could be had (memory): this tick failed, and the next one tries again.
        snapshotInFlight_ = false;
        ++windowAttempts_;
        countFailure();
    }
}

void OutputCaptureLoop::completeSnapshot(std::optional<platform::BgraImage> picture, platform::Duration startedAt,
                                         std::uint64_t session, std::optional<PictureSize> size)
{
    const platform::Duration cpuStartedAt = threadCpuTime();
    const platform::Duration completedAt = mainQueue_.clock().now();
    snapshotInFlight_ = false;
    // A stop came after this picture was asked for.
    if (session != session_)
        return;
    ++windowAttempts_;
    windowLatencyMilliseconds_ += milliseconds(completedAt - startedAt);

    bool submitted = false;
    if (picture && !picture->empty() && size) {
        try {
            CapturedPicture captured{std::make_shared<const platform::BgraImage>(std::move(*picture)), size->width,
                                     size->height};
            if (submit_)
                submit_(std::move(captured), width_, height_, fps_);
            submitted = true;
        } catch (const std::exception &) {
            submitted = false;
        }
    }
    if (submitted) {
        ++windowFrames_;
        ++statistics_.frames;
        logOutputCaptureMetricsIfDue();
    } else {
        countFailure();
    }
    statistics_.mainThreadTime += threadCpuTime() - cpuStartedAt;
}

void OutputCaptureLoop::countFailure()
{
    ++windowFailures_;
    logOutputCaptureMetricsIfDue();
}

void OutputCaptureLoop::logOutputCaptureMetricsIfDue()
{
    const platform::Duration now = mainQueue_.clock().now();
    const double elapsed = std::chrono::duration<double>(now - windowStartedAt_).count();
    if (!(elapsed >= std::chrono::duration<double>(kMetricsWindow).count()))
        return;
    const double actual = static_cast<double>(windowFrames_) / elapsed;
    const double average = windowAttempts_ < 1 ? 0 : windowLatencyMilliseconds_ / static_cast<double>(windowAttempts_);
    char line[256];
    std::snprintf(line, sizeof line,
                  "Halvio output capture: requested_fps=%" PRId64 " actual_fps=%.1f average_snapshot_ms=%.1f "
                  "skipped_ticks=%" PRId64 " failures=%" PRId64,
                  fps_, actual, average, windowSkipped_, windowFailures_);
    outputLog().notice(line);
    startMetricsWindow();
}

void OutputCaptureLoop::startMetricsWindow()
{
    windowStartedAt_ = mainQueue_.clock().now();
    windowFrames_ = 0;
    windowAttempts_ = 0;
    windowSkipped_ = 0;
    windowFailures_ = 0;
    windowLatencyMilliseconds_ = 0;
}

} // namespace halvio
