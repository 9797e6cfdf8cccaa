// The capture pipeline of the default camera and microphone, and its counters.
#include "halvio/media/HalvioMediaCoordinator.h"

#include "halvio/media/CaptureAuthorization.h"

#include <gst/app/gstappsink.h>
#include <platform/dispatch/SerialQueue.h>
#include <platform/settings/BuildSettings.h>

namespace halvio {

namespace {

// What each branch asks of its device: only the kind of media, so that PipeWire links the stream as it does
// a camera or recording application's; pixel and sample formats stay the device's own.
const char *branchCaps(CaptureMediaType type)
{
    return type == CaptureMediaType::video ? "video/x-raw; image/jpeg" : "audio/x-raw";
}

// Audio is never dropped; past this many waiting buffers the microphone's thread waits for the queue.
constexpr guint kAudioBuffersWaiting = 64;

const char *deviceNoun(CaptureMediaType type)
{
    return type == CaptureMediaType::video ? "camera" : "microphone";
}

} // namespace

// A device source in the pipeline. Its element belongs to the pipeline.
struct HalvioMediaCoordinator::Input {
    CaptureMediaType type;
    std::string uniqueID;
    GstElement *source;
    bool linked = false;
};

// An appsink in the pipeline and the drain of it that waits on the queue.
struct HalvioMediaCoordinator::Output {
    HalvioMediaCoordinator *owner;
    GstElement *sink;
    std::atomic<bool> drainScheduled{false};
};

HalvioMediaCoordinator::HalvioMediaCoordinator()
    : queue_(std::make_unique<platform::SerialQueue>(platform::build::suite(".media-capture")))
{
    if (!gst_init_check(nullptr, nullptr, nullptr))
        return;
    pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("media-capture"))));
    GstObjectPtr<GstBus> bus(gst_element_get_bus(pipeline_.get()));
    gst_bus_set_sync_handler(bus.get(), &HalvioMediaCoordinator::busMessage, this, nullptr);
}

HalvioMediaCoordinator::~HalvioMediaCoordinator()
{
    if (!pipeline_)
        return;
    // Once the pipeline is down no streaming thread calls back; drains still waiting are dropped with the
    // queue, which goes first.
    queue_->sync([this] { gst_element_set_state(pipeline_.get(), GST_STATE_NULL); });
    GstObjectPtr<GstBus> bus(gst_element_get_bus(pipeline_.get()));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
}

void HalvioMediaCoordinator::start(StartCompletion completion)
{
    if (auto refused = checkCaptureAccess(hostSessionCaptureAccess())) {
        completion(MediaCaptureError(std::move(*refused)));
        return;
    }
    queue_->async([this, completion = std::move(completion)] { completion(configure()); });
}

void HalvioMediaCoordinator::stop()
{
    queue_->async([this] {
        if (!running_)
            return;
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
        running_ = false;
    });
}

HalvioMediaStatus HalvioMediaCoordinator::status() const
{
    HalvioMediaStatus status;
    status.videoFramesSent = videoFramesSent_.load();
    status.audioFramesSent = audioFramesSent_.load();
    std::lock_guard lock(mutex_);
    status.cameraAvailable = videoOutput_ != nullptr;
    status.microphoneAvailable = audioOutput_ != nullptr;
    status.lastError = lastError_;
    return status;
}

std::optional<MediaCaptureError> HalvioMediaCoordinator::configure()
{
    if (!pipeline_)
        return fail(MediaPlatformError{"GStreamer could not be initialised."});
    if (running_) {
        gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
        return std::nullopt;
    }
    // A camera that cannot be opened ends the configuration before the microphone is looked at.
    if (auto error = configureBranch(CaptureMediaType::video))
        return fail(std::move(*error));
    if (auto error = configureBranch(CaptureMediaType::audio))
        return fail(std::move(*error));
    bool anyOutput = false;
    {
        std::lock_guard lock(mutex_);
        anyOutput = videoOutput_ || audioOutput_;
        pipelineError_.reset();
    }
    if (!anyOutput)
        return fail(HalvioMediaError::noDevices(HalvioMediaError::kNoDevices));
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // A pipeline that cannot run is a failed start, not a capture that counts nothing.
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
        std::optional<std::string> reason;
        {
            std::lock_guard lock(mutex_);
            reason = pipelineError_;
        }
        return fail(MediaPlatformError{reason.value_or("The capture pipeline could not start.")});
    }
    running_ = true;
    return std::nullopt;
}

std::optional<MediaCaptureError> HalvioMediaCoordinator::configureBranch(CaptureMediaType type)
{
    std::optional<CaptureDevice> device = defaultCaptureDevice(type);
    if (!device)
        return std::nullopt;
    GstElement *source = gst_device_create_element(device->device.get(), nullptr);
    if (!source)
        return MediaPlatformError{std::string("The ") + deviceNoun(type) + " \"" + device->name + "\" cannot be opened."};

    // A device already in the pipeline is not added twice.
    Input *input = nullptr;
    for (auto &each : inputs_) {
        if (each->type == type && each->uniqueID == device->uniqueID)
            input = each.get();
    }
    if (input) {
        gst_object_unref(gst_object_ref_sink(source));
    } else {
        gst_bin_add(GST_BIN(pipeline_.get()), source);
        inputs_.push_back(std::make_unique<Input>(Input{type, device->uniqueID, source}));
    }

    // An output is added only where a source of its kind still has nothing to feed.
    Input *unlinked = nullptr;
    for (auto &each : inputs_) {
        if (each->type == type && !each->linked)
            unlinked = each.get();
    }
    if (!unlinked)
        return std::nullopt;
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    if (!sink)
        return std::nullopt;
    GstCaps *caps = gst_caps_from_string(branchCaps(type));
    // Video waits for nobody: a frame that finds the previous one still uncounted replaces it.
    const bool video = type == CaptureMediaType::video;
    g_object_set(sink, "caps", caps, "sync", FALSE, "drop", video ? TRUE : FALSE, "max-buffers",
                 video ? 1u : kAudioBuffersWaiting, nullptr);
    gst_caps_unref(caps);
    gst_bin_add(GST_BIN(pipeline_.get()), sink);
    if (!gst_element_link(unlinked->source, sink)) {
        gst_bin_remove(GST_BIN(pipeline_.get()), sink);
        return std::nullopt;
    }
    unlinked->linked = true;

    auto output = std::make_unique<Output>(this, sink);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &HalvioMediaCoordinator::sampleArrived;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, output.get(), nullptr);
    outputs_.push_back(std::move(output));
    std::lock_guard lock(mutex_);
    (video ? videoOutput_ : audioOutput_) = sink;
    return std::nullopt;
}

std::optional<MediaCaptureError> HalvioMediaCoordinator::fail(MediaCaptureError error)
{
    std::lock_guard lock(mutex_);
    lastError_ = localizedDescription(error);
    return error;
}

GstFlowReturn HalvioMediaCoordinator::sampleArrived(GstAppSink *, gpointer data)
{
    // On a streaming thread: the counting itself happens on the queue, one drain per burst.
    auto &output = *static_cast<Output *>(data);
    if (!output.drainScheduled.exchange(true))
        output.owner->queue_->async([&output] { output.owner->drain(output); });
    return GST_FLOW_OK;
}

void HalvioMediaCoordinator::drain(Output &output)
{
    output.drainScheduled = false;
    while (GstSamplePtr sample{gst_app_sink_try_pull_sample(GST_APP_SINK(output.sink), 0)}) {
        // Written only on this queue, so read here without the lock.
        if (output.sink == videoOutput_)
            ++videoFramesSent_;
        else if (output.sink == audioOutput_)
            ++audioFramesSent_;
    }
}

GstBusSyncReply HalvioMediaCoordinator::busMessage(GstBus *, GstMessage *message, gpointer data)
{
    // Nobody reads the bus: messages are dropped as they come, keeping only the newest error's text.
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        auto &self = *static_cast<HalvioMediaCoordinator *>(data);
        std::lock_guard lock(self.mutex_);
        self.pipelineError_ = error && error->message ? error->message : "The capture pipeline failed.";
        g_clear_error(&error);
    }
    return GST_BUS_DROP;
}

} // namespace halvio
