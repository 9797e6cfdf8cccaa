// One peer of the service: its socket, who it is, and its outgoing records.
// Records are sent at once when the socket takes them; otherwise they wait
// in a bounded backlog that drains when the socket is writable. A peer whose
// backlog passes the bound, or does not move for kStallLimit, is not reading
// and gets disconnected. Records that only the newest of their kind matters
// for (a list sent again whenever it changes) replace the ones waiting.
//
// Bound to the thread of the GLib main context it was created on.
#pragma once

#include "platform/camera/protocol/Messages.h"
#include "platform/camera/protocol/Socket.h"
#include "platform/media/UniqueFd.h"

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace camera::service {

class Connection {
public:
    // `onReadable` runs when records can be received; `onBroken` when the
    // peer hung up or its backlog overflowed. Neither may destroy the
    // connection synchronously.
    Connection(uint32_t id, media::UniqueFd socket, ucred peer, std::function<void(Connection&)> onReadable,
               std::function<void(Connection&)> onBroken);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    uint32_t id() const { return id_; }
    int socket() const { return socket_.get(); }
    pid_t pid() const { return peer_.pid; }
    uid_t uid() const { return peer_.uid; }

    // `keepAlive` holds whatever `fd` belongs to until the record is out. A
    // record the peer would refuse is logged and not sent.
    void send(const protocol::Message& message, int fd = -1, std::shared_ptr<void> keepAlive = {});
    // Sends `records` in place of those sent earlier with the same `key`
    // that are still waiting, all of them; records of which some went out
    // already are left to finish.
    void sendLatest(uint32_t key, const std::vector<protocol::Message>& records);
    // True when records are waiting: the peer is behind.
    bool isBacklogged() const { return !backlog_.empty(); }
    bool isBroken() const { return broken_; }
    // True when records have waited and none went out for kStallLimit.
    bool isStalled(gint64 now) const { return !backlog_.empty() && now - lastProgress_ > kStallLimit; }
    void markBroken();

    static constexpr size_t kMaxBacklogRecords = 2048;
    static constexpr size_t kMaxBacklogBytes = 4 * 1024 * 1024;
    // Microseconds, of g_get_monotonic_time(). The socket itself holds a few
    // hundred records before any wait here, so a peer this far behind has
    // stopped reading.
    static constexpr gint64 kStallLimit = 5 * G_TIME_SPAN_SECOND;

private:
    struct Pending {
        std::vector<uint8_t> bytes;
        int fd = -1;
        std::shared_ptr<void> keepAlive;
        // Records sent with sendLatest: their key, and which call sent them.
        bool replaceable = false;
        uint32_t key = 0;
        uint64_t batch = 0;
        bool firstOfBatch = false;
    };

    // The record's bytes, or none (logged) when the peer would refuse it.
    std::optional<std::vector<uint8_t>> encode(const protocol::Message& message, size_t fds) const;
    void transmit(Pending record);
    void flush();
    static gboolean onSocketReadable(gint fd, GIOCondition condition, gpointer self);
    static gboolean onSocketWritable(gint fd, GIOCondition condition, gpointer self);

    const uint32_t id_;
    media::UniqueFd socket_;
    ucred peer_;
    std::function<void(Connection&)> onReadable_;
    std::function<void(Connection&)> onBroken_;
    std::deque<Pending> backlog_;
    size_t backlogBytes_ = 0;
    gint64 lastProgress_ = 0; // when the backlog last began or moved
    uint64_t nextBatch_ = 1;
    guint readWatch_ = 0;
    guint writeWatch_ = 0;
    bool broken_ = false;
};

} // namespace camera::service
