#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app-group-camera/CameraFrame.h"
#include "platform/camera/extension/Sources.h"
#include "platform/camera/extension/Stream.h"
#include "platform/dispatch/Queue.h"
#include "platform/media/PixelBufferPool.h"

namespace halvio {

enum class HalvioCameraStreamError : int32_t {
    unavailable = 1, // no stream format could be made
};

// "Halvio Camera Stream": 640x480 BGRA at 1/24 s. While started, a loop on
// its own queue builds a frame from the App Group frame file (or the colour
// bars), sends it and pauses 1/24 s, so the rate stays a little below 24.
// New frame files are decoded on a second queue, off that loop.
// The camera service passes on every reader's start and stop, so starts are
// counted: the loop runs until the last reader has stopped.
class HalvioCameraStreamSource final : public camera::StreamSource,
                                       public std::enable_shared_from_this<HalvioCameraStreamSource> {
public:
    // frameURL: the frame file, absent when there is no App Group container.
    explicit HalvioCameraStreamSource(std::optional<std::filesystem::path> frameURL);
    ~HalvioCameraStreamSource() override;

    // The platform stream frames go out on; held weakly.
    void attach(const std::shared_ptr<camera::Stream> &stream);

    std::vector<camera::StreamFormat> formats() override { return formats_; }
    camera::PropertyKeySet availableProperties() override { return {}; }
    std::optional<camera::StreamProperties> streamProperties(const camera::PropertyKeySet &, camera::Error *) override
    {
        return camera::StreamProperties();
    }
    bool setStreamProperties(const camera::StreamProperties &, camera::Error *) override { return true; }
    bool authorizedToStartStream(const camera::Client &) override { return true; }
    bool startStream(camera::Error *error) override;
    bool stopStream(camera::Error *error) override;

private:
    // On the queue.
    void beginLoop();
    void runPass();
    void afterPause();
    void sendFrame();

    const std::optional<std::filesystem::path> frameURL_;
    const std::vector<camera::StreamFormat> formats_;
    std::weak_ptr<camera::Stream> stream_;
    std::mutex startsMutex_;
    uint32_t outstandingStarts_ = 0;
    std::atomic<bool> running_ { false };

    // Owned by the queue.
    bool loopRunning_ = false;
    std::unique_ptr<media::PixelBufferPool> bufferPool_;

    // Where new frame files are decoded, so that the frame clock keeps its
    // rate; it outlives the builder that posts to it.
    std::unique_ptr<platform::Queue> decodeQueue_;
    // Owned by the queue.
    CameraFrameBuilder frameBuilder_;

    // Last, so that it is stopped before the state its tasks use goes away.
    std::unique_ptr<platform::Queue> queue_;
};

} // namespace halvio
