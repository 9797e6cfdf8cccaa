// Runs the machine's default camera and microphone in one capture pipeline and counts what they deliver.
#pragma once

#include "halvio/media/CaptureDevices.h"
#include "halvio/media/HalvioMediaError.h"
#include "halvio/media/HalvioMediaStatus.h"

#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
    // completion runs once: on the queue, or in the caller's thread when permission fails. Unless capture
    // runs already, the pipeline is built afresh from the default devices present now, and the start fails
    // when one of them delivers nothing within a few seconds.
    void start(StartCompletion completion);
    // Returns at once; the pipeline stops later on the queue. Branches, counters and lastError remain.
    void stop();
    HalvioMediaStatus status() const;

private:
    struct Output;

    // Sets the pipeline down and starts a new, empty one; the outputs of the old one no longer count.
    void replacePipeline();
    std::optional<MediaCaptureError> configure();
    // Adds the default device of `type` and an output for it; a failure to open the device is returned.
    std::optional<MediaCaptureError> configureBranch(CaptureMediaType type);
    // Sets the configured pipeline playing and waits a few seconds for every output's first buffer; the
    // pipeline's error, or which device stayed silent, when that fails.
    std::optional<MediaCaptureError> play();
    // After a start: ends the state change that play() began, and sets a pipeline that did not start down.
    void settle();
    // Sends a flush to every source in the pipeline, which ends any wait for its device.
    void flushSources();
    std::optional<MediaCaptureError> fail(MediaCaptureError error);
    // Counts the samples waiting in `output`'s sink (the sample-buffer callback).
    void drain(Output &output);
    static void markDelivered(Output &output);
    static GstFlowReturn prerollArrived(GstAppSink *sink, gpointer output);
    static GstFlowReturn sampleArrived(GstAppSink *sink, gpointer output);
    static GstBusSyncReply busMessage(GstBus *bus, GstMessage *message, gpointer self);

    GstObjectPtr<GstElement> pipeline_;
    // Queue only: the outputs of the pipeline and those of earlier ones that a queued drain still reaches
    // (outputs outlive the pipeline's streaming threads, which reach them through their callbacks).
    std::vector<std::unique_ptr<Output>> outputs_;
    bool running_ = false;
    std::thread stateChange_; // play()'s state change, joined by settle() in the same task

    std::atomic<uint64_t> videoFramesSent_{0};
    std::atomic<uint64_t> audioFramesSent_{0};
    mutable std::mutex mutex_;
    // Guarded by mutex_; written on the queue.
    Output *videoOutput_ = nullptr;
    Output *audioOutput_ = nullptr;
    std::optional<std::string> lastError_;
    std::optional<std::string> pipelineError_; // the newest error the pipeline posted
    std::optional<GstStateChangeReturn> stateChanged_; // the outcome of stateChange_ once it is over
    std::condition_variable firstBuffer_; // an output's first buffer, the pipeline's error, or stateChanged_

    // Last, so that it is destroyed first: no task runs once the members above go.
    std::unique_ptr<platform::SerialQueue> queue_;
};

} // namespace halvio
