// Writes the output transform into the Tirnelo camera's 'xfrm' property
// through the camera service, looking the camera up by its UID each time.
//
// Writes run on a queue of their own, so the main thread never waits for the
// service; only the newest value waiting is written (a slow or absent service
// never works through a backlog of stale ones). A missing service or camera
// skips the write silently.
#pragma once

#include "platform/camera/client/HardwareConnection.h"
#include "platform/dispatch/SerialQueue.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace tirnelo {

class TransformDevice {
public:
    TransformDevice();
    // Waits for the write under way; the rest are dropped.
    ~TransformDevice();

    // Any thread.
    void write(int32_t packed);

    // The device whose UID equals `uid` ignoring letter case; the first of
    // the service's list when several do. Blocks while the service answers.
    static std::optional<camera::hardware::ObjectID> deviceID(camera::hardware::HardwareConnection &connection,
                                                             std::string_view uid);

private:
    void drain();
    void writeNow(int32_t packed);

    std::mutex mutex_;
    std::optional<int32_t> pending_; // guarded by mutex_
    bool scheduled_ = false;         // guarded by mutex_

    std::shared_ptr<camera::hardware::HardwareConnection> connection_; // made on the queue, on first use
    std::unique_ptr<platform::SerialQueue> queue_;
};

} // namespace tirnelo
