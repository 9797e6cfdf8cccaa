// The service's side of the buffer exchange: buffers peers registered, which
// peers know which buffer, frames handed out and not yet released, and the
// holds that keep a buffer from going back to its owner.
//
// A buffer is held while a record naming it is being handled, while it waits
// in a sink queue, and while a delivered frame is not released. When the last
// hold drops, its owner is told (BufferIdle) how many of its sends have been
// dealt with; every send that reaches the service counts, refused or not, so
// the owner's pool always gets its buffer back.
//
// Bound to the service's main loop, like Service.
#pragma once

#include "platform/camera/protocol/BufferLimits.h"
#include "platform/camera/protocol/Messages.h"
#include "platform/media/UniqueFd.h"

#include <glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace camera::service {

class Connection;

struct SharedBuffer {
    uint64_t id = 0; // the service's id, which frames use
    uint32_t owner = 0;
    uint64_t ownerLocalId = 0;
    media::UniqueFd fd;
    uint32_t pixelFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int holds = 0;
    uint64_t sendsProcessed = 0;
    bool retired = false;
    std::set<uint32_t> knownBy;
};

class BufferExchange {
public:
    // A reader that keeps a frame longer than this is not reading: its
    // frames' buffers go back to their owners, and it gets no more until it
    // releases one.
    static constexpr gint64 kReaderLeaseUs = G_USEC_PER_SEC;

    // `connectionOf` finds a peer's connection, or null once it has gone.
    explicit BufferExchange(std::function<Connection*(uint32_t peer)> connectionOf);
    ~BufferExchange();
    BufferExchange(const BufferExchange&) = delete;
    BufferExchange& operator=(const BufferExchange&) = delete;

    // False with the reason when the peer broke a rule; it is then to be
    // disconnected.
    bool registerBuffer(uint32_t peer, const protocol::RegisterBuffer& message, media::UniqueFd fd,
                        std::string& error);
    void unregisterBuffer(uint32_t peer, uint64_t bufferId);

    // A record a peer sent that names a buffer: counted as one send of the
    // peer's own buffer, and holding the buffer while it is handled.
    class Send {
    public:
        Send(Send&& other) noexcept;
        ~Send();
        Send(const Send&) = delete;
        Send& operator=(const Send&) = delete;
        Send& operator=(Send&&) = delete;

        // The buffer, or null when the record may not use it (error says why).
        const std::shared_ptr<SharedBuffer>& buffer() const { return usable_ ? buffer_ : kNone; }
        explicit operator bool() const { return usable_; }
        const std::string& error() const { return error_; }

    private:
        friend class BufferExchange;
        Send(BufferExchange& exchange, std::shared_ptr<SharedBuffer> buffer, bool usable, std::string error);
        static const std::shared_ptr<SharedBuffer> kNone;
        BufferExchange* exchange_;
        std::shared_ptr<SharedBuffer> buffer_; // held, usable or not
        bool usable_;
        std::string error_;
    };
    Send receiveSend(uint32_t peer, const protocol::BufferRef& ref, const protocol::SampleInfo& sample);

    // Sends the buffer to `peer` unless it has it already; false when the
    // peer's connection broke.
    bool introduce(uint32_t peer, const std::shared_ptr<SharedBuffer>& buffer);
    void addHold(const std::shared_ptr<SharedBuffer>& buffer);
    void dropHold(const std::shared_ptr<SharedBuffer>& buffer);

    // A frame handed to `peer` on `stream`; the token it releases it with.
    uint64_t deliver(uint32_t peer, const std::shared_ptr<SharedBuffer>& buffer, uint32_t stream);
    void release(uint32_t peer, uint64_t token);
    // Whether `peer` may be handed another frame of `stream` now.
    bool mayDeliver(uint32_t peer, uint32_t stream) const;
    // One reader: a peer reading one stream.
    struct Reader {
        uint32_t peer = 0;
        uint32_t stream = 0;
    };
    // Takes back the frames readers (peers `isReader` accepts) kept past
    // their lease; the readers that stalled just now. A stalled reader gets
    // no frames of its stream until it releases one; the peer's other
    // streams go on.
    std::vector<Reader> reclaimOverdue(gint64 now, const std::function<bool(uint32_t peer)>& isReader);

    // Releases what the peer held and retires what it owned.
    void peerGone(uint32_t peer);

private:
    struct Delivery {
        std::shared_ptr<SharedBuffer> buffer;
        uint32_t stream = 0;
        gint64 deliveredAt = 0;
    };
    struct PeerState {
        std::unordered_map<uint64_t, std::shared_ptr<SharedBuffer>> registered; // by the peer's id
        std::unordered_map<uint64_t, Delivery> deliveries;                      // by token
        std::map<uint32_t, int> holdsPerStream;
        // Streams whose frames were taken back, and the tokens taken back
        // with their streams: the reader's release of one of them, late as
        // it is, says that it reads that stream again.
        std::set<uint32_t> stalledStreams;
        std::unordered_map<uint64_t, uint32_t> reclaimed;
    };

    void retire(const std::shared_ptr<SharedBuffer>& buffer);
    void takeBack(PeerState& reader, const Delivery& delivery);
    void resume(PeerState& reader, uint32_t stream);
    void send(uint32_t peer, const protocol::Message& message);

    std::function<Connection*(uint32_t)> connectionOf_;
    std::unordered_map<uint32_t, PeerState> peers_;
    std::unordered_map<uint64_t, std::shared_ptr<SharedBuffer>> buffers_; // by service id
    uint64_t nextBufferId_ = 1;
    uint64_t nextToken_ = 1;
};

} // namespace camera::service
