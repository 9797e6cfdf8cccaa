#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/camera/client/BufferQueue.h"
#include "platform/camera/client/HardwareConnection.h"
#include "platform/camera/client/HardwareObjects.h"

namespace testsupport {

struct PublishedStream {
    camera::hardware::ObjectID id = 0;
    std::string name;
    std::string uid;
};

struct PublishedDevice {
    camera::hardware::ObjectID id = 0;
    std::string name;
    std::string uid;
    std::vector<PublishedStream> streams;
};

// Waits until the camera service lists a device named `name` with at least
// `streamCount` streams; nothing on timeout.
std::optional<PublishedDevice> waitForDevice(camera::hardware::HardwareConnection &connection, std::string_view name,
                                             std::chrono::milliseconds timeout, size_t streamCount = 1);
// Waits until no device named `name` is listed.
bool waitForDeviceGone(camera::hardware::HardwareConnection &connection, std::string_view name,
                       std::chrono::milliseconds timeout);

std::optional<std::string> readText(camera::hardware::HardwareConnection &connection, camera::hardware::ObjectID object,
                                    uint32_t selector);
template <typename T>
std::optional<T> readValue(camera::hardware::HardwareConnection &connection, camera::hardware::ObjectID object,
                           const camera::hardware::PropertyAddress &address)
{
    T value {};
    uint32_t used = 0;
    if (connection.getPropertyData(object, address, sizeof value, used, &value) != camera::Status::noError
        || used != sizeof value)
        return std::nullopt;
    return value;
}

// Reads frames from one source stream while it is started.
class StreamReader {
public:
    StreamReader(std::shared_ptr<camera::hardware::HardwareConnection> connection, const PublishedDevice &device,
                 camera::hardware::ObjectID stream);
    ~StreamReader();

    bool start();
    bool stop();
    // The next frame, waiting up to timeout.
    std::optional<camera::hardware::QueuedFrame> next(std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // The first frame for which accept is true among those arriving within timeout.
    template <typename Accept>
    std::optional<camera::hardware::QueuedFrame> nextWhere(Accept accept, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto frame = next(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (frame && accept(*frame))
                return frame;
        }
        return std::nullopt;
    }
    // Frames dequeued within `duration`.
    size_t countFrames(std::chrono::milliseconds duration);
    void drain();

private:
    std::shared_ptr<camera::hardware::HardwareConnection> connection_;
    camera::hardware::ObjectID device_;
    camera::hardware::ObjectID stream_;
    std::shared_ptr<camera::hardware::BufferQueue> queue_;
    bool started_ = false;
};

} // namespace testsupport
