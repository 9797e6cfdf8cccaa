/*
 * Publishes one camera stream to PipeWire and moves its frames into the buffers of whoever
 * consumes it. The feed signals an event on PipeWire's loop, the event triggers a graph cycle, and
 * the process callback copies the latest frame into a dequeued buffer. Negotiation gates this
 * path: until a consumer's format has been parsed into agreed_ and layout_, no frame goes out. The
 * stream state switches the feed on and off. A node whose setup fails stays unconnected, and the
 * publisher replaces it on a later round.
 */
#include "platform/camera/pipewire/CameraNode.h"

#include "platform/camera/pipewire/FrameCopy.h"
#include "platform/camera/pipewire/NodeName.h"
#include "platform/camera/pipewire/PublisherLog.h"

#include <spa/buffer/meta.h>
#include <spa/param/param.h>
#include <spa/pod/builder.h>

#include <array>
#include <cstring>

namespace camera::pipewire {

namespace {

// The result goes to pw_stream_new(), which takes ownership, so the caller does not free it.
// PipeWire copies the strings, so the local nodeName may go.
pw_properties* nodeProperties(const feed::CameraSource& source)
{
    const std::string nodeName = nodeNameOf(source);
    return pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                             PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, nodeName.c_str(),
                             PW_KEY_NODE_DESCRIPTION, source.name.c_str(), PW_KEY_MEDIA_NAME,
                             source.name.c_str(), nullptr);
}

} // namespace

// An early return leaves connected_ false, and the destructor copes with whichever members were
// made. connect() comes last, since the callbacks it sets off use the feed and the event source.
CameraNode::CameraNode(PipeWireSession& session, const feed::CameraSource& source) : session_(session), source_(source)
{
    stream_ = pw_stream_new(session_.core(), source_.name.c_str(), nodeProperties(source_));
    if (!stream_) {
        publisherLog().error("PipeWire refused a stream for camera \"" + source_.name + "\"");
        return;
    }
    pw_stream_add_listener(stream_, &listener_, &events(), this);
    frameReady_ = pw_loop_add_event(session_.loop(), onFrameReady, this);
    if (!frameReady_) {
        publisherLog().error("Cannot watch for frames of camera \"" + source_.name + "\"");
        return;
    }
    // The callback captures the loop and the event source by value and only signals; the work then
    // happens in onFrameReady() on PipeWire's loop.
    pw_loop* loop = session_.loop();
    spa_source* frameReady = frameReady_;
    feed_ = std::make_unique<feed::CameraFeed>(source_.device, source_.stream, source_.name, "camera-pipewire",
                                               publisherLog(), [loop, frameReady] { pw_loop_signal_event(loop, frameReady); });
    connected_ = connect();
}

CameraNode::~CameraNode()
{
    // The feed's callback signals frameReady_, so the feed is shut down before that source is
    // destroyed. Likewise the listener goes before the stream, so that destroying the stream calls
    // nothing on this object.
    shutdownFeed();
    if (frameReady_)
        pw_loop_destroy_source(session_.loop(), frameReady_);
    if (stream_) {
        spa_hook_remove(&listener_);
        pw_stream_destroy(stream_);
    }
}

const pw_stream_events& CameraNode::events()
{
    static const pw_stream_events events = [] {
        pw_stream_events e {};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = onStateChanged;
        e.param_changed = onParamChanged;
        e.process = onProcess;
        return e;
    }();
    return events;
}

void CameraNode::shutdownFeed()
{
    if (feed_)
        feed_->shutdown();
}

// Needs source_.format to hold a value; the publisher passes on only sources that have one. The
// pod is built in the local buffer, which must last until pw_stream_connect() returns.
bool CameraNode::connect()
{
    std::array<uint8_t, 1024> buffer {};
    spa_pod_builder builder {};
    spa_pod_builder_init(&builder, buffer.data(), buffer.size());
    const spa_pod* params[] = {buildFormatParam(builder, SPA_PARAM_EnumFormat, *source_.format)};
    int result = pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                   static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                                   params, 1);
    if (result < 0) {
        publisherLog().error("PipeWire refused camera \"" + source_.name + "\": " + std::strerror(-result));
        return false;
    }
    publisherLog().notice("Published camera \"" + source_.name + "\" as PipeWire node " + nodeNameOf(source_));
    return true;
}

void CameraNode::update(const feed::CameraSource& source)
{
    if (!stream_)
        return;
    // A rename changes the properties of the running stream in place, whereas a new format needs a
    // republish.
    if (source.name != source_.name) {
        source_.name = source.name;
        const spa_dict_item items[] = {{PW_KEY_NODE_DESCRIPTION, source_.name.c_str()},
                                       {PW_KEY_MEDIA_NAME, source_.name.c_str()}};
        const spa_dict dict = SPA_DICT_INIT_ARRAY(items);
        pw_stream_update_properties(stream_, &dict);
    }
    if (source.format != source_.format) {
        source_.format = source.format;
        republish();
    }
}

void CameraNode::republish()
{
    // PipeWire does not renegotiate a link when an output changes the formats
    // it offers, so the stream is connected again with the new one: its
    // consumers see it go and new ones get the new format.
    publisherLog().notice("Camera \"" + source_.name + "\" changed its format; publishing it again");
    pw_stream_disconnect(stream_);
    // Clearing these stops sendFrame() until onParamChanged() has agreed a format with a new
    // consumer. If connect() fails, the publisher drops this node on a later round.
    agreed_.reset();
    layout_.reset();
    connected_ = connect();
}

void CameraNode::onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    auto* self = static_cast<CameraNode*>(data);
    if (state == PW_STREAM_STATE_ERROR)
        publisherLog().error("Camera \"" + self->source_.name
                             + "\" failed in PipeWire: " + (error ? error : "unknown error"));
    // Read the camera only while a consumer streams; pausing or losing the
    // last consumer gives the camera back.
    if (self->feed_)
        self->feed_->setWanted(state == PW_STREAM_STATE_STREAMING);
}

void CameraNode::onParamChanged(void* data, uint32_t id, const spa_pod* param)
{
    auto* self = static_cast<CameraNode*>(data);
    if (id != SPA_PARAM_Format)
        return;
    // Cleared first, so that a withdrawn (null) or rejected format leaves sendFrame() shut off. An
    // accepted one is answered below with the buffer parameters built from its layout and a
    // request for header metadata.
    self->agreed_.reset();
    self->layout_.reset();
    if (!param)
        return;
    auto format = parseFormatParam(param);
    auto layout = format ? packedLayout(*format) : std::nullopt;
    if (!layout) {
        pw_stream_set_error(self->stream_, -EINVAL, "unsupported video format");
        return;
    }
    self->agreed_ = format;
    self->layout_ = layout;

    std::array<uint8_t, 1024> buffer {};
    spa_pod_builder builder {};
    spa_pod_builder_init(&builder, buffer.data(), buffer.size());
    const spa_pod* params[] = {buildBuffersParam(builder, *layout), buildHeaderMetaParam(builder)};
    pw_stream_update_params(self->stream_, params, 2);
}

void CameraNode::onFrameReady(void* data, uint64_t)
{
    auto* self = static_cast<CameraNode*>(data);
    // Each camera frame runs one cycle of the graph we drive; under another
    // driver, process() comes on that driver's clock instead.
    if (pw_stream_get_state(self->stream_, nullptr) == PW_STREAM_STATE_STREAMING && pw_stream_is_driving(self->stream_))
        pw_stream_trigger_process(self->stream_);
}

void CameraNode::onProcess(void* data)
{
    static_cast<CameraNode*>(data)->sendFrame();
}

// Returning before a buffer is dequeued just leaves the cycle without a new picture. Once
// dequeued, a buffer is queued again on every path, or the stream would run out of them.
void CameraNode::sendFrame()
{
    if (!agreed_ || !layout_)
        return;
    auto frame = feed_->takeLatest();
    if (!frame || !frame->sample || !frame->sample->imageBuffer())
        return;
    media::PixelBuffer& picture = *frame->sample->imageBuffer();
    // Compared as SPA formats, so pixel formats that map to the same one count as equal.
    if (spaVideoFormat(picture.pixelFormat()) != spaVideoFormat(agreed_->pixelFormat)
        || picture.width() != agreed_->width || picture.height() != agreed_->height) {
        // A frame from before a format change: wait for the new one.
        if (!didLogDroppedFrame_)
            publisherLog().info("Camera \"" + source_.name + "\" sent a frame of another format; skipped");
        didLogDroppedFrame_ = true;
        return;
    }
    didLogDroppedFrame_ = false;

    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (!buffer)
        return; // every buffer is with the consumer: this frame is dropped
    spa_buffer* spaBuffer = buffer->buffer;
    spa_data& block = spaBuffer->datas[0];
    if (!block.data || !block.chunk)
        return static_cast<void>(pw_stream_queue_buffer(stream_, buffer));

    if (copyFrame(picture, *agreed_, *layout_, static_cast<uint8_t*>(block.data), block.maxsize)) {
        block.chunk->offset = 0;
        block.chunk->size = static_cast<uint32_t>(layout_->size);
        // All planes lie in this one block at the layout's offsets; the chunk has a single stride
        // field, which gets the first plane's.
        block.chunk->stride = static_cast<int32_t>(layout_->planes.front().stride);
        block.chunk->flags = SPA_CHUNK_FLAG_NONE;
    } else {
        block.chunk->size = 0;
        block.chunk->flags = SPA_CHUNK_FLAG_CORRUPTED;
    }
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(spaBuffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->flags = 0;
        header->offset = 0;
        header->pts = static_cast<int64_t>(frame->hostTimeNs);
        header->dts_offset = 0;
        // Counts buffers sent with a header, those marked corrupted included, and carries on
        // across a republish.
        header->seq = sequence_++;
    }
    pw_stream_queue_buffer(stream_, buffer);
}

} // namespace camera::pipewire
