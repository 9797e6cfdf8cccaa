#pragma once

#include "halvio/frames/CapturedPicture.h"
#include "halvio/frames/Frame.h"
#include "halvio/frames/FrameFileWriter.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace platform {
class Queue;
}

namespace halvio {

class TirneloFrameSink;

// "group.{suite}.desktop.camera": the App Group shared with the Halvio Camera extension.
std::string halvioCameraAppGroup();
inline constexpr const char *kFrameFileName = "latest-frame.jpg";

// Publishes every frame to both camera paths: at once to the Tirnelo sink client, and as
// "latest-frame.jpg" in the App Group container, written on a serial queue of its own. Captured
// pictures are encoded as JPEG on that queue too. Writes are coalesced: at most one frame waits for
// the disk and only the newest is written next, so the caller never waits for encoding or the disk
// and memory does not grow when either is slow.
class HalvioCameraFrameRouter : public std::enable_shared_from_this<HalvioCameraFrameRouter> {
public:
    // Writes into the App Group container on the queue "{suite}.camera-frame-router".
    static std::shared_ptr<HalvioCameraFrameRouter> create(std::shared_ptr<TirneloFrameSink> compatibilitySink);
    // Writes into containerDirectory (none: file frames are dropped) on the given serial queue.
    static std::shared_ptr<HalvioCameraFrameRouter> create(std::shared_ptr<TirneloFrameSink> compatibilitySink,
                                                           std::optional<std::filesystem::path> containerDirectory,
                                                           std::shared_ptr<platform::Queue> queue);

    HalvioCameraFrameRouter(const HalvioCameraFrameRouter &) = delete;
    HalvioCameraFrameRouter &operator=(const HalvioCameraFrameRouter &) = delete;

    // Called on the main thread. An empty frame is ignored; width, height and fps go to the sink
    // only. Never fails visibly.
    void submit(JpegBytes jpegData, std::int64_t width, std::int64_t height, std::int64_t fps);
    // The same for a picture captured from the page: its pixels go to the sink, and its JPEG is made
    // on the router's queue, for the newest picture only.
    void submit(CapturedPicture picture, std::int64_t width, std::int64_t height, std::int64_t fps);

    // Called on the main thread when capture stops: once the frames queued so far are written, the
    // stream encoder lets go of its last picture and the buffers sized for it, so a large capture
    // leaves nothing behind. The next captured picture is coded whole.
    void releaseCaptureMemory();

    // Waits until the writes queued so far have finished. For tools and tests; never call it from
    // the router's own queue or while the main thread must stay responsive.
    void flush();

    // Where frames are written; absent when there is no App Group container.
    const std::optional<std::filesystem::path> &appGroupFrameURL() const { return appGroupFrameURL_; }

    // For tests: runs on the router's queue just before each frame is written, with its bytes. Once
    // setWriteHook returns, the hook it replaced is not running and never runs again.
    using WriteHook = std::function<void(std::span<const std::uint8_t>)>;
    void setWriteHook(WriteHook hook);

private:
    HalvioCameraFrameRouter(std::shared_ptr<TirneloFrameSink> compatibilitySink,
                            std::optional<std::filesystem::path> containerDirectory,
                            std::shared_ptr<platform::Queue> queue);

    // A frame waiting for the disk: JPEG bytes, or a picture still to be encoded.
    struct PendingFrame {
        JpegBytes jpegData;
        CapturedPicture picture;
    };

    void store(PendingFrame frame);
    void writeLatestFrame();
    void publish(std::span<const std::uint8_t> frame);
    void reportWriteFailure(const std::string &error);

    const std::optional<std::filesystem::path> appGroupFrameURL_;
    const std::shared_ptr<TirneloFrameSink> compatibilitySink_;
    const std::shared_ptr<platform::Queue> queue_;
    const std::optional<FrameFileWriter> writer_;

    std::mutex lock_;
    std::optional<PendingFrame> pendingFrame_;
    bool writeScheduled_ = false;
    // Held while the hook runs, so that replacing it waits for a call in progress.
    std::mutex hookLock_;
    WriteHook writeHook_;

    // Touched only on queue_.
    platform::IncrementalJpegEncoder encoder_;
    bool didLogMissingContainer_ = false;
    bool didLogWriteFailure_ = false;
};

} // namespace halvio
