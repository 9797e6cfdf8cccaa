#pragma once

#include <platform/camera/client/HardwareObjects.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace camera::hardware {
class BufferQueue;
class HardwareConnection;
} // namespace camera::hardware

namespace media {
class PixelBuffer;
class PixelBufferPool;
} // namespace media

namespace halvio {

// One open connection to the Tirnelo camera's sink stream: the device found by name, its second
// stream's buffer queue, and the stream started. Destroying it stops the stream.
class TirneloCMIOSink {
public:
    // The name TirneloExtension publishes its device under; compared ignoring letter case.
    static constexpr const char *targetDeviceName = "Tirnelo";
    // Pools kept at once; a producer that keeps changing its frame size cannot make them pile up.
    static constexpr std::size_t kMaximumPoolCount = 4;

    class ConnectionError {
    public:
        enum class Kind {
            unexpectedStreamLayout,
            streamStartFailed,
            deviceNotFound,
            bufferQueueUnavailable,
            streamStopped,
        };

        static ConnectionError unexpectedStreamLayout(std::int64_t streamCount);
        static ConnectionError streamStartFailed(std::int32_t status);
        static ConnectionError deviceNotFound();
        static ConnectionError bufferQueueUnavailable();
        static ConnectionError streamStopped();

        Kind kind() const { return kind_; }
        std::string description() const;

    private:
        ConnectionError(Kind kind, std::int64_t payload) : kind_(kind), payload_(payload) {}

        Kind kind_;
        std::int64_t payload_;
    };

    using OpenResult = std::variant<std::unique_ptr<TirneloCMIOSink>, ConnectionError>;

    // Finds the device and opens its sink stream over the given connection to the camera service.
    static OpenResult open(std::shared_ptr<camera::hardware::HardwareConnection> connection);

    ~TirneloCMIOSink();
    TirneloCMIOSink(const TirneloCMIOSink &) = delete;
    TirneloCMIOSink &operator=(const TirneloCMIOSink &) = delete;

    camera::hardware::ObjectID deviceID() const { return deviceID_; }
    camera::hardware::ObjectID streamID() const { return streamID_; }

    // The BGRA pool for frames of this size, keyed "WxH"; null when it cannot be made.
    media::PixelBufferPool *pixelBufferPool(std::int64_t width, std::int64_t height);
    // Drops every pool; a buffer still out is freed when it comes back.
    void releasePools();
    // Buffers the pools own, in use or waiting for reuse.
    std::size_t pooledBuffers() const;
    // False once the stream is no longer started here: its extension went away.
    bool isStarted() const;
    // Enqueues the picture with a duration of 1/fps s and the host clock's time. False, and the
    // frame is dropped, when the queue is full or the sample cannot be made; nothing waits.
    bool send(const std::shared_ptr<media::PixelBuffer> &pixelBuffer, std::int64_t fps);

private:
    TirneloCMIOSink(std::shared_ptr<camera::hardware::HardwareConnection> connection,
                    camera::hardware::ObjectID deviceID, camera::hardware::ObjectID streamID,
                    std::shared_ptr<camera::hardware::BufferQueue> bufferQueue);

    const std::shared_ptr<camera::hardware::HardwareConnection> connection_;
    const camera::hardware::ObjectID deviceID_;
    const camera::hardware::ObjectID streamID_;
    const std::shared_ptr<camera::hardware::BufferQueue> bufferQueue_;
    // Most recently used first.
    std::list<std::pair<std::string, std::unique_ptr<media::PixelBufferPool>>> pixelBufferPools_;
};

} // namespace halvio
