// OwnBuffers: this process's pixel buffers that it shares with the camera
// service over one connection, the link library's side of the buffer
// exchange.
//
// A buffer is registered on its first send (its memfd crosses once) and
// unregistered as soon as it is freed, when its pool lets it go, so the
// service's count tracks the buffers alive here. Each send pins the buffer so
// that its pool does not reuse it while another process may still read it;
// the pin drops when the service reports every send dealt with, or when a
// send never left this process.
//
// Used under its link's send lock; buffers may be freed on any thread, which
// only queues their ids and makes releasedFd() readable.
#pragma once

#include "platform/camera/protocol/Messages.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/UniqueFd.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace camera {

class OwnBuffers {
public:
    // Sends one record with an optional descriptor; false when it did not go.
    using SendRecord = std::function<bool(const protocol::Message& message, int fd)>;

    OwnBuffers();
    ~OwnBuffers();
    OwnBuffers(const OwnBuffers&) = delete;
    OwnBuffers& operator=(const OwnBuffers&) = delete;

    // Readable when buffers were freed since the last flushReleased().
    int releasedFd() const;
    // Unregisters the buffers freed since the last call.
    void flushReleased(const SendRecord& send);

    // The reference for one send of `buffer`, registering it first when
    // needed, and the buffer pinned for that send. Empty when it cannot be
    // shared now: at the registration limit, or the registration did not go.
    std::optional<protocol::BufferRef> prepare(const std::shared_ptr<media::PixelBuffer>& buffer,
                                               const SendRecord& send);
    // The send prepare() was for did not leave this process.
    void sendFailed(const std::shared_ptr<media::PixelBuffer>& buffer);
    // The service has dealt with `sendsProcessed` sends of the buffer and
    // holds it no more. Returns the pin to drop outside the lock.
    std::shared_ptr<media::PixelBuffer> idle(uint64_t bufferId, uint64_t sendsProcessed);
    // The connection is gone, and with it every registration and reader.
    void connectionLost();

    size_t registeredCount() const { return buffers_.size(); }

private:
    struct Entry {
        uint64_t sendsIssued = 0;
        uint64_t sendsProcessed = 0;
        std::shared_ptr<media::PixelBuffer> pin;
    };
    // Filled from whichever thread frees a buffer; outlives this object
    // while a freed buffer's callback still runs.
    struct Released {
        std::mutex mutex;
        std::vector<uint64_t> ids;
        media::UniqueFd wake;
    };

    std::shared_ptr<Released> released_;
    std::unordered_map<uint64_t, Entry> buffers_; // registered, by SharedMemory id
    bool limitReported_ = false;
};

} // namespace camera
