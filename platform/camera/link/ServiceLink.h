// ServiceLink: the connection of an extension or client process to the
// camera service, shared by both libraries. It connects (and reconnects,
// every kRetryInterval, for as long as it runs), greets the service, receives
// records on a thread of its own and hands them to the subclass.
//
// It also keeps the two buffer tables of the process:
//  - its own pixel buffers that it shares with the service (OwnBuffers);
//  - buffers of other processes that the service handed over, mapped once
//    and wrapped per frame; dropping the last reference to a frame's pixel
//    buffer tells the service the frame is released.
//
// Safe to use from any thread; subclasses' hooks run on the link thread.
#pragma once

#include "platform/camera/link/OwnBuffers.h"
#include "platform/camera/protocol/Messages.h"
#include "platform/camera/protocol/Socket.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

namespace camera {

class ServiceLink {
public:
    static constexpr std::chrono::milliseconds kRetryInterval{200};
    static constexpr std::chrono::milliseconds kCallTimeout{4000};

    ServiceLink(protocol::Role role, std::string name);
    virtual ~ServiceLink();

    // When the service stays away for `limit` (never connected, or gone
    // since), `expired` runs once on the link thread. Set before start().
    void setAbsenceLimit(std::chrono::milliseconds limit, std::function<void()> expired);

    void start();
    // Stops the thread and closes the connection. Subclasses call it first in
    // their destructor.
    void stop();

    bool isConnected() const { return connected_.load(); }
    bool waitUntilConnected(std::chrono::milliseconds timeout);
    uint64_t generation() const { return generation_.load(); }
    // Why the last attempt to connect failed, for messages to people.
    std::string lastFailure() const;

    // Sends one record; false when not connected or, for a droppable record,
    // when the socket is full.
    bool send(const protocol::Message& message, bool droppable = false);
    // Sends a request carrying `requestId` and waits for its Reply.
    std::optional<protocol::Reply> call(protocol::Message message, uint32_t& requestId);
    uint32_t nextRequestId();

    // Sends a frame record that names `buffer`, sharing the buffer first when
    // needed. False when the record did not go (then nothing stays pinned).
    bool sendFrame(const std::shared_ptr<media::PixelBuffer>& buffer,
                   const std::function<protocol::Message(const protocol::BufferRef&)>& makeRecord, bool droppable);
    // A pixel buffer for a frame the service delivered, or null.
    std::shared_ptr<media::PixelBuffer> wrapFrame(const protocol::FrameInfo& frame);

protected:
    // On the link thread.
    virtual void connected() = 0;
    virtual void received(protocol::Message& message) = 0;
    virtual void disconnected() = 0;

private:
    struct MappedBuffer {
        std::shared_ptr<media::SharedMemory> memory;
        media::PixelBufferLayout layout;
    };
    struct Waiter {
        std::optional<protocol::Reply> reply;
        bool done = false;
    };

    void run();
    bool connectOnce();
    void serve();
    void dropConnection();
    bool sendLocked(const protocol::Message& message, int fd, bool droppable);
    void handleCommon(protocol::Message& message, std::vector<media::UniqueFd>& fds);
    // The reference a frame record uses for `buffer`; under sendMutex_.
    std::optional<protocol::BufferRef> prepareBuffer(const std::shared_ptr<media::PixelBuffer>& buffer);
    OwnBuffers::SendRecord recordSender(); // under sendMutex_

    const protocol::Role role_;
    const std::string name_;
    std::thread thread_;
    media::UniqueFd wake_;
    std::atomic<bool> running_{false};
    std::atomic<bool> connected_{false};
    std::atomic<uint64_t> generation_{0};
    std::chrono::milliseconds absenceLimit_{0};
    std::function<void()> absenceExpired_;

    mutable std::mutex sendMutex_; // guards socket_ writes and ownBuffers_
    media::UniqueFd socket_;
    OwnBuffers ownBuffers_;

    std::mutex serviceMutex_;
    std::unordered_map<uint64_t, MappedBuffer> serviceBuffers_; // by service buffer id
    std::unordered_map<uint64_t, uint64_t> serviceIdByMemory_;   // SharedMemory id -> service id

    std::mutex callMutex_;
    std::condition_variable callDone_;
    std::map<uint32_t, std::shared_ptr<Waiter>> waiters_;
    std::atomic<uint32_t> nextRequestId_{1};

    mutable std::mutex stateMutex_;
    std::condition_variable stateChanged_;
    std::string lastFailure_;

    // Frames may be released after the link is gone; they then do nothing.
    struct Alive {
        std::mutex mutex;
        ServiceLink* link = nullptr;
    };
    std::shared_ptr<Alive> alive_;
};

} // namespace camera
