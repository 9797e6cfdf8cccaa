// One peer of the service: its socket, who it is, and its outgoing records.
// Records are sent at once when the socket takes them; otherwise they wait
// in a bounded backlog that drains when the socket is writable. A peer whose
// backlog passes the bound is not reading and gets disconnected.
#pragma once

#include "platform/camera/protocol/Messages.h"
#include "platform/camera/protocol/Socket.h"
#include "platform/media/UniqueFd.h"

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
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

    // `keepAlive` holds whatever `fd` belongs to until the record is out.
    void send(const protocol::Message& message, int fd = -1, std::shared_ptr<void> keepAlive = {});
    // True when records are waiting: the peer is behind.
    bool isBacklogged() const { return !backlog_.empty(); }
    bool isBroken() const { return broken_; }
    void markBroken();

    static constexpr size_t kMaxBacklogRecords = 2048;
    static constexpr size_t kMaxBacklogBytes = 4 * 1024 * 1024;

private:
    struct Pending {
        std::vector<uint8_t> bytes;
        int fd;
        std::shared_ptr<void> keepAlive;
    };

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
    guint readWatch_ = 0;
    guint writeWatch_ = 0;
    bool broken_ = false;
};

} // namespace camera::service
