/*
 * Writes a record straight to the socket while nothing waits, and queues it in `backlog_` once the
 * socket would block. send() and sendLatest() both go through transmit(), and flush() drains the
 * queue in order from a writable watch added when records begin to wait. A socket error, a hang-up
 * or an overflowing backlog ends in markBroken(), which stops both watches, drops the queue and
 * calls `onBroken_`.
 */
#include "platform/camera/service/Connection.h"

#include <glib-unix.h>

#include <set>

namespace camera::service {

Connection::Connection(uint32_t id, media::UniqueFd socket, ucred peer, std::function<void(Connection&)> onReadable,
                       std::function<void(Connection&)> onBroken)
    : id_(id), socket_(std::move(socket)), peer_(peer), onReadable_(std::move(onReadable)),
      onBroken_(std::move(onBroken))
{
    readWatch_ = g_unix_fd_add(socket_.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                               &Connection::onSocketReadable, this);
}

Connection::~Connection()
{
    // Both watches carry `this`, so they must go before the object does.
    if (readWatch_)
        g_source_remove(readWatch_);
    if (writeWatch_)
        g_source_remove(writeWatch_);
}

void Connection::markBroken()
{
    // transmit(), flush() and the read callback can each get here; `onBroken_` is still told a
    // single time.
    if (broken_)
        return;
    broken_ = true;
    if (readWatch_) {
        g_source_remove(readWatch_);
        readWatch_ = 0;
    }
    if (writeWatch_) {
        g_source_remove(writeWatch_);
        writeWatch_ = 0;
    }
    backlog_.clear();
    onBroken_(*this);
}

void Connection::send(const protocol::Message& message, int fd, std::shared_ptr<void> keepAlive)
{
    auto encoded = encode(message, fd >= 0 ? 1 : 0);
    if (encoded)
        transmit({std::move(*encoded), fd, std::move(keepAlive)});
}

std::optional<std::vector<uint8_t>> Connection::encode(const protocol::Message& message, size_t fds) const
{
    // The peer would disconnect for such a record; leave the connection be.
    auto encoded = protocol::encode(message);
    // The descriptor count must match the message type: a missing descriptor is refused as much as
    // a surplus one.
    if (encoded.ok() && fds == protocol::fdCount(message))
        return std::move(encoded.bytes);
    g_printerr("camera-service: not sending %s to connection %u (pid %d): %s\n", protocol::messageName(message), id_,
               static_cast<int>(peer_.pid),
               encoded.ok() ? "wrong number of file descriptors" : encoded.error.c_str());
    return std::nullopt;
}

void Connection::sendLatest(uint32_t key, const std::vector<protocol::Message>& records)
{
    if (broken_)
        return;
    // A batch whose first record still waits has not begun to go out.
    std::set<uint64_t> unsent;
    // If a batch of three has sent its first record, the two still waiting are not marked first,
    // so the batch is not collected and they go out.
    for (const auto& pending : backlog_) {
        if (pending.replaceable && pending.key == key && pending.firstOfBatch)
            unsent.insert(pending.batch);
    }
    std::erase_if(backlog_, [&](const Pending& pending) {
        bool replaced = pending.replaceable && unsent.contains(pending.batch);
        if (replaced)
            backlogBytes_ -= pending.bytes.size();
        return replaced;
    });
    uint64_t batch = nextBatch_++;
    bool first = true;
    // `first` passes to the next record when the leading one could not be encoded, so a waiting
    // batch can still be recognised as not begun.
    for (size_t i = 0; i < records.size() && !broken_; ++i) {
        if (auto encoded = encode(records[i], 0)) {
            transmit({std::move(*encoded), -1, {}, true, key, batch, first});
            first = false;
        }
    }
}

void Connection::transmit(Pending record)
{
    if (broken_)
        return;
    // With records waiting, a direct send would overtake them.
    if (backlog_.empty()) {
        int fds[] = {record.fd};
        auto result = protocol::sendRecord(socket_.get(), record.bytes,
                                           record.fd >= 0 ? std::span<const int>(fds) : std::span<const int>(), false);
        if (result == protocol::IoResult::ok)
            return;
        if (result != protocol::IoResult::wouldBlock) {
            markBroken();
            return;
        }
        // The stall clock starts when the queue begins; a time left from long ago would make the
        // peer count as stalled at once.
        lastProgress_ = g_get_monotonic_time();
    }
    backlogBytes_ += record.bytes.size();
    backlog_.push_back(std::move(record));
    // Checked after the append: a 2048th record may wait, a 2049th disconnects the peer.
    if (backlog_.size() > kMaxBacklogRecords || backlogBytes_ > kMaxBacklogBytes) {
        g_printerr("camera-service: connection %u (pid %d) stopped reading; disconnecting it\n", id_,
                   static_cast<int>(peer_.pid));
        markBroken();
        return;
    }
    // sendLatest() can empty the queue while the watch is still set; that watch is then reused.
    if (!writeWatch_)
        writeWatch_ = g_unix_fd_add(socket_.get(), G_IO_OUT, &Connection::onSocketWritable, this);
}

void Connection::flush()
{
    while (!backlog_.empty()) {
        auto& next = backlog_.front();
        int fds[] = {next.fd};
        auto result = protocol::sendRecord(socket_.get(), next.bytes,
                                           next.fd >= 0 ? std::span<const int>(fds) : std::span<const int>(), false);
        if (result == protocol::IoResult::wouldBlock)
            return;
        if (result != protocol::IoResult::ok) {
            markBroken();
            return;
        }
        backlogBytes_ -= next.bytes.size();
        backlog_.pop_front();
        lastProgress_ = g_get_monotonic_time();
    }
}

gboolean Connection::onSocketReadable(gint, GIOCondition condition, gpointer self)
{
    auto* connection = static_cast<Connection*>(self);
    // Input goes before a hang-up, so records sent just before the peer closed are still received.
    if (condition & G_IO_IN) {
        connection->onReadable_(*connection);
        return connection->broken_ ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }
    // Hang-up or error with nothing left to read.
    connection->readWatch_ = 0;
    // `readWatch_` is zero by now, so markBroken() leaves the running source alone and the return
    // value ends it.
    connection->markBroken();
    return G_SOURCE_REMOVE;
}

gboolean Connection::onSocketWritable(gint, GIOCondition, gpointer self)
{
    auto* connection = static_cast<Connection*>(self);
    connection->flush();
    if (connection->broken_ || connection->backlog_.empty()) {
        connection->writeWatch_ = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

} // namespace camera::service
