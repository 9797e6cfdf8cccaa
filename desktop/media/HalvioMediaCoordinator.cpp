// The capture pipeline of the default camera and microphone, and its counters.
#include "halvio/media/HalvioMediaCoordinator.h"

#include "halvio/media/CaptureAuthorization.h"

#include <gst/app/gstappsink.h>
#include <platform/dispatch/SerialQueue.h>
#include <platform/settings/BuildSettings.h>

#include <thread>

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

// How long a started device may take to deliver its first buffer. One that stays silent holds every branch in
// PAUSED (the pipeline waits for all its sinks), so it fails the start rather than leave a capture counting nothing.
constexpr auto kFirstBufferWait = std::chrono::seconds(5);
// How often a failed start flushes its sources until their state change is over.
constexpr auto kFlushRepeat = std::chrono::milliseconds(100);

const char *deviceNoun(CaptureMediaType type)
{
    return type == CaptureMediaType::video ? "camera" : "microphone";
}

} // namespace

// An appsink, the device feeding it, and the drain of it that waits on the queue. It keeps a reference of its
// own to the sink: a drain may still be queued after the pipeline that held the sink is gone.
struct HalvioMediaCoordinator::Output {
    HalvioMediaCoordinator *owner;
    CaptureMediaType type;
    std::string deviceName;
    GstObjectPtr<GstElement> sink;
    std::atomic<bool> drainScheduled{false};
    std::atomic<bool> delivered{false};
};

HalvioMediaCoordinator::HalvioMediaCoordinator()
    : queue_(std::make_unique<platform::SerialQueue>(platform::build::suite(".media-capture")))
{
    if (!gst_init_check(nullptr, nullptr, nullptr))
        return;
    replacePipeline();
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

void HalvioMediaCoordinator::replacePipeline()
{
    if (pipeline_) {
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
        GstObjectPtr<GstBus> bus(gst_element_get_bus(pipeline_.get()));
        gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    }
    pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("media-capture"))));
    GstObjectPtr<GstBus> bus(gst_element_get_bus(pipeline_.get()));
    gst_bus_set_sync_handler(bus.get(), &HalvioMediaCoordinator::busMessage, this, nullptr);

    {
        std::lock_guard lock(mutex_);
        videoOutput_ = nullptr;
        audioOutput_ = nullptr;
        pipelineError_.reset();
    }
    // With the old pipeline down nothing schedules a drain any more; outputs without one waiting can go.
    std::erase_if(outputs_, [](const std::unique_ptr<Output> &output) { return !output->drainScheduled; });
}

void HalvioMediaCoordinator::start(StartCompletion completion)
{
    if (auto refused = checkCaptureAccess(hostSessionCaptureAccess())) {
        completion(MediaCaptureError(std::move(*refused)));
        return;
    }
    queue_->async([this, completion = std::move(completion)] {
        completion(configure());
        // A failed start is answered first; a source still waiting for its device may hold the pipeline a while.
        settle();
    });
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
    // Each start builds its branches afresh from the devices present now: a source of an earlier run may
    // belong to a device that has gone, or come back as another node, and would never deliver.
    replacePipeline();
    // A camera that cannot be opened ends the configuration before the microphone is looked at.
    if (auto error = configureBranch(CaptureMediaType::video))
        return fail(std::move(*error));
    if (auto error = configureBranch(CaptureMediaType::audio))
        return fail(std::move(*error));
    bool anyOutput = false;
    {
        std::lock_guard lock(mutex_);
        anyOutput = videoOutput_ || audioOutput_;
    }
    if (!anyOutput)
        return fail(HalvioMediaError::noDevices(HalvioMediaError::kNoDevices));
    // A pipeline that cannot run, or a device that stays silent, is a failed start, not a capture that counts
    // nothing.
    if (auto failure = play())
        return fail(std::move(*failure));
    running_ = true;
    return std::nullopt;
}

std::optional<MediaCaptureError> HalvioMediaCoordinator::play()
{
    // The state change runs on a thread of its own: a source may wait in it for its device far longer than
    // the start may take (PipeWire's source waits up to 30 s for a stream that never starts).
    {
        std::lock_guard lock(mutex_);
        stateChanged_.reset();
    }
    stateChange_ = std::thread([this] {
        const GstStateChangeReturn result = gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
        std::lock_guard lock(mutex_);
        stateChanged_ = result;
        firstBuffer_.notify_all();
    });

    std::optional<MediaCaptureError> failure;
    {
        std::unique_lock lock(mutex_);
        const auto allDelivered = [this] {
            return (!videoOutput_ || videoOutput_->delivered) && (!audioOutput_ || audioOutput_->delivered);
        };
        firstBuffer_.wait_for(lock, kFirstBufferWait, [&] {
            return pipelineError_ || stateChanged_ == GST_STATE_CHANGE_FAILURE || allDelivered();
        });
        if (pipelineError_) {
            failure = MediaPlatformError{*pipelineError_};
        } else if (stateChanged_ == GST_STATE_CHANGE_FAILURE) {
            failure = MediaPlatformError{"The capture pipeline could not start."};
        } else if (const Output *silent = videoOutput_ && !videoOutput_->delivered ? videoOutput_
                                         : audioOutput_ && !audioOutput_->delivered ? audioOutput_
                                                                                    : nullptr) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kFirstBufferWait).count();
            failure = MediaPlatformError{std::string("The ") + deviceNoun(silent->type) + " \"" + silent->deviceName
                                         + "\" delivered nothing within " + std::to_string(seconds) + " seconds."};
        }
    }
    // Flushing a source makes one still waiting for its device give up, so that the state change ends soon.
    if (failure)
        flushSources();
    return failure;
}

void HalvioMediaCoordinator::settle()
{
    if (!stateChange_.joinable())
        return;
    // The sources change state one after another and one not yet started drops a flush, so a failed start
    // flushes them again until the change is over.
    std::unique_lock lock(mutex_);
    while (!running_ && !stateChanged_) {
        if (firstBuffer_.wait_for(lock, kFlushRepeat, [&] { return stateChanged_.has_value(); }))
            break;
        lock.unlock();
        flushSources();
        lock.lock();
    }
    lock.unlock();
    stateChange_.join();
    if (!running_)
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

void HalvioMediaCoordinator::flushSources()
{
    GstIterator *sources = gst_bin_iterate_sources(GST_BIN(pipeline_.get()));
    gst_iterator_foreach(
        sources,
        [](const GValue *value, gpointer) {
            auto *source = GST_ELEMENT(g_value_get_object(value));
            if (GstObjectPtr<GstPad> pad{gst_element_get_static_pad(source, "src")})
                gst_pad_send_event(pad.get(), gst_event_new_flush_start());
        },
        nullptr);
    gst_iterator_free(sources);
}

std::optional<MediaCaptureError> HalvioMediaCoordinator::configureBranch(CaptureMediaType type)
{
    std::optional<CaptureDevice> device = defaultCaptureDevice(type);
    if (!device)
        return std::nullopt;
    GstElement *source = gst_device_create_element(device->device.get(), nullptr);
    if (!source)
        return MediaPlatformError{std::string("The ") + deviceNoun(type) + " \"" + device->name + "\" cannot be opened."};
    gst_bin_add(GST_BIN(pipeline_.get()), source);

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
    if (!gst_element_link(source, sink)) {
        gst_bin_remove(GST_BIN(pipeline_.get()), sink);
        return std::nullopt;
    }

    GstObjectPtr<GstElement> sinkReference(GST_ELEMENT(gst_object_ref(sink)));
    auto output = std::make_unique<Output>(this, type, device->name, std::move(sinkReference));
    GstAppSinkCallbacks callbacks{};
    callbacks.new_preroll = &HalvioMediaCoordinator::prerollArrived;
    callbacks.new_sample = &HalvioMediaCoordinator::sampleArrived;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, output.get(), nullptr);
    std::lock_guard lock(mutex_);
    (video ? videoOutput_ : audioOutput_) = output.get();
    outputs_.push_back(std::move(output));
    return std::nullopt;
}

std::optional<MediaCaptureError> HalvioMediaCoordinator::fail(MediaCaptureError error)
{
    std::lock_guard lock(mutex_);
    lastError_ = localizedDescription(error);
    return error;
}

void HalvioMediaCoordinator::markDelivered(Output &output)
{
    if (!output.delivered.exchange(true)) {
        std::lock_guard lock(output.owner->mutex_);
        output.owner->firstBuffer_.notify_all();
    }
}

GstFlowReturn HalvioMediaCoordinator::prerollArrived(GstAppSink *, gpointer data)
{
    // A device's first buffer, while the pipeline still waits for another device's: the silent one is then the
    // device that a failed start names.
    markDelivered(*static_cast<Output *>(data));
    return GST_FLOW_OK;
}

GstFlowReturn HalvioMediaCoordinator::sampleArrived(GstAppSink *, gpointer data)
{
    // On a streaming thread: the counting itself happens on the queue, one drain per burst.
    auto &output = *static_cast<Output *>(data);
    markDelivered(output);
    if (!output.drainScheduled.exchange(true))
        output.owner->queue_->async([&output] { output.owner->drain(output); });
    return GST_FLOW_OK;
}

void HalvioMediaCoordinator::drain(Output &output)
{
    output.drainScheduled = false;
    while (GstSamplePtr sample{gst_app_sink_try_pull_sample(GST_APP_SINK(output.sink.get()), 0)}) {
        // Written only on this queue, so read here without the lock.
        if (&output == videoOutput_)
            ++videoFramesSent_;
        else if (&output == audioOutput_)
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
        self.firstBuffer_.notify_all();
    }
    return GST_BUS_DROP;
}

} // namespace halvio
