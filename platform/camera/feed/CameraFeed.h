// CameraFeed: reads one camera source stream while someone wants its
// frames, on a thread of its own (public calls are safe from any thread), so the camera service's blocking calls
// never run on PipeWire's loop. Starting reads over a connection of its own
// (made afresh for each start) and stopping gives the reader back, so an
// idle camera is not kept running.
#pragma once

#include "platform/camera/client/BufferQueue.h"
#include "platform/camera/client/HardwareConnection.h"
#include "platform/log/Logger.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace camera::feed {

class CameraFeed {
public:
    // Called on the feed's thread after each new frame.
    using FrameReady = std::function<void()>;

    // `clientName` names the feed's connections to the service; `log` is the
    // program's own and outlives the feed.
    CameraFeed(hardware::ObjectID device, hardware::ObjectID stream, std::string description, std::string clientName,
               const platform::Logger& log, FrameReady frameReady);
    ~CameraFeed();
    CameraFeed(const CameraFeed&) = delete;
    CameraFeed& operator=(const CameraFeed&) = delete;

    hardware::ObjectID device() const { return device_; }
    hardware::ObjectID stream() const { return stream_; }
    // Never blocks: the feed's thread starts or stops the camera stream.
    void setWanted(bool wanted);
    // The newest frame not taken yet; never blocks for long.
    std::optional<hardware::QueuedFrame> takeLatest();
    // Stops reading and ends the thread; later calls do nothing. Blocks while
    // the camera stream stops.
    void shutdown();

private:
    void run();
    bool startReading();
    void stopReading();

    const hardware::ObjectID device_;
    const hardware::ObjectID stream_;
    const std::string description_;
    const std::string clientName_;
    const platform::Logger& log_;
    const FrameReady frameReady_;

    // Guards wanted_, quitting_ and latest_.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool wanted_ = false;
    bool quitting_ = false;
    std::optional<hardware::QueuedFrame> latest_;

    // Owned by the feed's thread.
    std::shared_ptr<hardware::HardwareConnection> connection_;
    std::shared_ptr<hardware::BufferQueue> queue_;
    bool didLogStartFailure_ = false;

    std::thread thread_;
};

} // namespace camera::feed
