// HardwareConnection: one connection of a client process to the camera
// service, with the calls of HardwareObjects.h. Most programs use the free
// functions there, which share one connection per process; a program that
// wants several independent readers (a benchmark, a test) makes its own.
//
// Calls block until the service answers (at most a few seconds). When the
// service goes away, calls fail with Status::notRunning and the connection
// keeps trying to reconnect in the background; once back, it starts again
// every stream this connection had started, as soon as the stream is there.
#pragma once

#include "platform/camera/client/BufferQueue.h"
#include "platform/camera/client/HardwareObjects.h"

#include <memory>
#include <string>

namespace camera::hardware {

class ClientLink;

class HardwareConnection : public std::enable_shared_from_this<HardwareConnection> {
public:
    static std::shared_ptr<HardwareConnection> create(std::string name);
    // The process-wide connection the free functions use.
    static std::shared_ptr<HardwareConnection> shared();
    ~HardwareConnection();

    Status getPropertyDataSize(ObjectID object, const PropertyAddress& address, uint32_t& dataSize);
    Status getPropertyData(ObjectID object, const PropertyAddress& address, uint32_t dataSize, uint32_t& dataUsed,
                           void* data);
    Status setPropertyData(ObjectID object, const PropertyAddress& address, uint32_t dataSize, const void* data);
    Status copyBufferQueue(ObjectID stream, QueueAlteredHandler handler, std::shared_ptr<BufferQueue>& queue);
    Status startStream(ObjectID device, ObjectID stream);
    Status stopStream(ObjectID device, ObjectID stream);

    bool isConnected() const;
    // True while `stream` is started on this connection and there: false
    // once stopped, and while its extension is away (the connection starts it
    // again when it is back).
    bool isStreamStarted(ObjectID stream) const;
    // Why the connection is not there, when it is not.
    std::string connectionFailure() const;
    // Waits up to `timeoutMs` for a connection; true once connected.
    bool waitUntilConnected(int timeoutMs);

private:
    explicit HardwareConnection(std::string name);
    friend class BufferQueue;
    friend class ClientLink;

    std::unique_ptr<ClientLink> link_;
};

} // namespace camera::hardware
