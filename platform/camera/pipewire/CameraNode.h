// CameraNode: one camera source stream published as a PipeWire video source
// (media.class "Video/Source", media.role "Camera"). It offers the camera's
// active format, drives the graph with each camera frame and reads the camera
// only while a consumer streams from it.
//
// Made, updated and destroyed under the session's lock; shutdownFeed() is
// called without it, before destruction, since stopping a camera can block.
#pragma once

#include "platform/camera/feed/CameraCatalog.h"
#include "platform/camera/feed/CameraFeed.h"
#include "platform/camera/pipewire/PipeWireSession.h"
#include "platform/camera/pipewire/VideoFormat.h"

#include <memory>
#include <optional>

namespace camera::pipewire {

class CameraNode {
public:
    CameraNode(PipeWireSession& session, const feed::CameraSource& source);
    ~CameraNode();
    CameraNode(const CameraNode&) = delete;
    CameraNode& operator=(const CameraNode&) = delete;

    const feed::CameraSource& source() const { return source_; }
    // False when PipeWire refused the stream.
    bool isConnected() const { return connected_; }
    // A new description or format for the same camera stream.
    void update(const feed::CameraSource& source);
    void shutdownFeed();

private:
    static const pw_stream_events& events();
    static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error);
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
    static void onProcess(void* data);
    static void onFrameReady(void* data, uint64_t count);

    bool connect();
    void republish();
    void sendFrame();

    PipeWireSession& session_;
    feed::CameraSource source_;
    pw_stream* stream_ = nullptr;
    spa_hook listener_ {};
    spa_source* frameReady_ = nullptr;
    std::unique_ptr<feed::CameraFeed> feed_;
    bool connected_ = false;
    // What the consumer agreed to; frames are only sent in it.
    std::optional<PublishedFormat> agreed_;
    std::optional<FrameLayout> layout_;
    uint64_t sequence_ = 0;
    bool didLogDroppedFrame_ = false;
};

} // namespace camera::pipewire
