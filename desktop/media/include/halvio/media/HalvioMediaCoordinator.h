// Runs the machine's default camera and microphone in one capture pipeline and counts what they deliver.
#pragma once

#include "halvio/media/CaptureDevices.h"
#include "halvio/media/HalvioMediaError.h"
#include "halvio/media/HalvioMediaStatus.h"

#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _GstAppSink GstAppSink;

namespace platform {
class SerialQueue;
}

namespace halvio {

// Safe from any thread. Configuration, stopping and the counting of buffers run on its serial queue
// "{suite}.media-capture"; status() may be read anywhere. Destroying it stops the pipeline and waits for the
// queue's task under way.
class HalvioMediaCoordinator {
public:
    using StartCompletion = std::function<void(std::optional<MediaCaptureError>)>;

    // Touches no device and asks nothing.
    HalvioMediaCoordinator();
    ~HalvioMediaCoordinator();
    HalvioMediaCoordinator(const HalvioMediaCoordinator &) = delete;
    HalvioMediaCoordinator &operator=(const HalvioMediaCoordinator &) = delete;

    // Checks permission in the caller's thread, then configures and runs the pipeline on the queue. The
    // completion runs once: on the queue, or in the caller's thread when permission fails.
    void start(StartCompletion completion);
    // Returns at once; the pipeline stops later on the queue. Branches, counters and lastError remain.
    void stop();
    HalvioMediaStatus status() const;

private:
    struct Input;
    struct Output;

    std::optional<MediaCaptureError> configure();
    // Adds the default device of `type` and an output for it; a failure to open the device is returned.
    std::optional<MediaCaptureError> configureBranch(CaptureMediaType type);
    std::optional<MediaCaptureError> fail(MediaCaptureError error);
    // Counts the samples waiting in `output`'s sink (the sample-buffer callback).
    void drain(Output &output);
    static GstFlowReturn sampleArrived(GstAppSink *sink, gpointer output);
    static GstBusSyncReply busMessage(GstBus *bus, GstMessage *message, gpointer self);

    GstObjectPtr<GstElement> pipeline_;
    // Queue only: the devices in the pipeline and every output ever made (outputs outlive the pipeline's
    // streaming threads, which reach them through their callbacks).
    std::vector<std::unique_ptr<Input>> inputs_;
    std::vector<std::unique_ptr<Output>> outputs_;
    bool running_ = false;

    std::atomic<uint64_t> videoFramesSent_{0};
    std::atomic<uint64_t> audioFramesSent_{0};
    mutable std::mutex mutex_;
    // Guarded by mutex_; written on the queue.
    GstElement *videoOutput_ = nullptr;
    GstElement *audioOutput_ = nullptr;
    std::optional<std::string> lastError_;
    std::optional<std::string> pipelineError_; // the newest error the pipeline posted

    // Last, so that it is destroyed first: no task runs once the members above go.
    std::unique_ptr<platform::SerialQueue> queue_;
};

} // namespace halvio
