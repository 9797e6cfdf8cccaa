/*
 * Tracks the shared pixel buffers that peers register, who knows them and who still uses them. A
 * registered buffer gets a service-wide id; receiveSend resolves a frame's reference to it and
 * returns a Send that holds it, introduce makes it known to a reader, and deliver adds a hold
 * under a token until release or reclaimOverdue takes it back. The hold count ties these together:
 * when it reaches zero, the owner is told the buffer is idle, or a retired buffer is dropped. A
 * reader must be introduced to a buffer before a frame names it.
 */
#include "platform/camera/service/BufferExchange.h"

#include "platform/camera/service/Connection.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SharedMemory.h"

namespace camera::service {

using namespace camera::protocol;

const std::shared_ptr<SharedBuffer> BufferExchange::Send::kNone;

BufferExchange::BufferExchange(std::function<Connection*(uint32_t peer)> connectionOf)
    : connectionOf_(std::move(connectionOf))
{
}

BufferExchange::~BufferExchange() = default;

// A message to a peer without a connection is silently dropped, so callers need not check whether
// the peer is still there.
void BufferExchange::send(uint32_t peer, const Message& message)
{
    if (auto* connection = connectionOf_(peer))
        connection->send(message);
}

// The caller must pass an empty error, because any text in it counts as refusal. The size comes
// from the layout computed here, and the descriptor must prove to be a sealed region for that size
// before the buffer is entered under both its local and its service id.
bool BufferExchange::registerBuffer(uint32_t peer, const RegisterBuffer& message, media::UniqueFd fd,
                                    std::string& error)
{
    auto& state = peers_[peer];
    auto layout = media::PixelBufferLayout::make(message.pixelFormat, message.width, message.height);
    if (!layout)
        error = "unsupported buffer format or size";
    else if (!media::SharedMemory::isSealedRegion(fd.get(), layout->dataSize, &error))
        ; // error set
    else if (state.registered.contains(message.bufferId))
        error = "buffer id registered twice";
    else if (state.registered.size() >= kMaxRegisteredBuffers)
        error = "too many buffers registered";
    if (!error.empty())
        return false;
    auto buffer = std::make_shared<SharedBuffer>();
    buffer->id = nextBufferId_++;
    buffer->owner = peer;
    buffer->ownerLocalId = message.bufferId;
    buffer->fd = std::move(fd);
    buffer->pixelFormat = message.pixelFormat;
    buffer->width = message.width;
    buffer->height = message.height;
    state.registered[message.bufferId] = buffer;
    buffers_[buffer->id] = buffer;
    return true;
}

void BufferExchange::unregisterBuffer(uint32_t peer, uint64_t bufferId)
{
    auto state = peers_.find(peer);
    if (state == peers_.end())
        return;
    auto found = state->second.registered.find(bufferId);
    if (found == state->second.registered.end())
        return;
    // Moved out first, because erasing the entry would destroy the pointer that retire() works on.
    auto buffer = std::move(found->second);
    state->second.registered.erase(found);
    retire(buffer);
}

// May run twice for one buffer. If holds remain, the first call only sets the flag, and dropHold()
// calls again when the last one ends; until then readers may go on using the service id.
void BufferExchange::retire(const std::shared_ptr<SharedBuffer>& buffer)
{
    buffer->retired = true;
    if (buffer->holds > 0)
        return;
    for (uint32_t peer : buffer->knownBy)
        send(peer, ServiceBufferGone{buffer->id});
    buffer->knownBy.clear();
    buffers_.erase(buffer->id);
}

BufferExchange::Send BufferExchange::receiveSend(uint32_t peer, const BufferRef& ref, const SampleInfo& sample)
{
    std::shared_ptr<SharedBuffer> buffer;
    if (ref.origin == BufferOrigin::sender) {
        auto state = peers_.find(peer);
        if (state != peers_.end()) {
            auto found = state->second.registered.find(ref.id);
            if (found != state->second.registered.end())
                buffer = found->second;
        }
        // The sender keeps its buffer until each of its sends is dealt with;
        // this one is, whatever becomes of it.
        if (buffer)
            ++buffer->sendsProcessed;
    } else {
        // Ids are plain counters and easy to guess, so a service id is accepted only from a peer
        // that was introduced to the buffer.
        auto found = buffers_.find(ref.id);
        if (found != buffers_.end() && found->second->knownBy.contains(peer))
            buffer = found->second;
    }
    // A buffer named by service id can be retired yet still listed while others hold it; new sends
    // of it are refused.
    if (!buffer || buffer->retired)
        return Send(*this, nullptr, false, "frame names an unknown buffer");
    // The hold is taken before the format check so that a mismatched frame also ends in
    // dropHold(), which tells the owner its buffer is idle.
    addHold(buffer);
    if (sample.pixelFormat != buffer->pixelFormat || sample.width != buffer->width || sample.height != buffer->height)
        return Send(*this, std::move(buffer), false, "frame's declared format or size disagrees with its buffer");
    return Send(*this, std::move(buffer), true, {});
}

// Takes over the hold that receiveSend() has already counted; it adds none itself.
BufferExchange::Send::Send(BufferExchange& exchange, std::shared_ptr<SharedBuffer> buffer, bool usable,
                           std::string error)
    : exchange_(&exchange), buffer_(std::move(buffer)), usable_(usable), error_(std::move(error))
{
}

// Moving empties the other's buffer_, so its destructor drops nothing and the hold is given back
// exactly once.
BufferExchange::Send::Send(Send&& other) noexcept
    : exchange_(other.exchange_), buffer_(std::move(other.buffer_)), usable_(other.usable_),
      error_(std::move(other.error_))
{
    other.usable_ = false;
}

BufferExchange::Send::~Send()
{
    if (buffer_)
        exchange_->dropHold(buffer_);
}

bool BufferExchange::introduce(uint32_t peer, const std::shared_ptr<SharedBuffer>& buffer)
{
    // Its owner is introduced too: frames name buffers by service id, and a
    // process that feeds a sink and reads the source back knows its own
    // buffers only by its local ids.
    if (buffer->knownBy.contains(peer))
        return true;
    auto* connection = connectionOf_(peer);
    if (!connection)
        return false;
    connection->send(ServiceBuffer{buffer->id, buffer->pixelFormat, buffer->width, buffer->height}, buffer->fd.get(),
                     buffer);
    // The peer is recorded only after a send that left the connection intact; otherwise frames
    // could name an id it never received.
    if (connection->isBroken())
        return false;
    buffer->knownBy.insert(peer);
    return true;
}

void BufferExchange::addHold(const std::shared_ptr<SharedBuffer>& buffer)
{
    ++buffer->holds;
}

void BufferExchange::dropHold(const std::shared_ptr<SharedBuffer>& buffer)
{
    if (--buffer->holds > 0)
        return;
    // The count lets the owner match this notice to its sends: if it has sent the buffer three
    // times and reads 2, one send is still on its way and the buffer is not yet free.
    if (buffer->retired)
        retire(buffer);
    else
        send(buffer->owner, BufferIdle{buffer->ownerLocalId, buffer->sendsProcessed});
}

// The token, not the buffer id, identifies the delivery, so one buffer delivered twice to a reader
// needs two releases.
uint64_t BufferExchange::deliver(uint32_t peer, const std::shared_ptr<SharedBuffer>& buffer, uint32_t stream)
{
    uint64_t token = nextToken_++;
    auto& state = peers_[peer];
    state.deliveries[token] = {buffer, stream, g_get_monotonic_time()};
    ++state.holdsPerStream[stream];
    addHold(buffer);
    return token;
}

void BufferExchange::release(uint32_t peer, uint64_t token)
{
    auto state = peers_.find(peer);
    if (state == peers_.end())
        return;
    auto& reader = state->second;
    // A late release of a reclaimed frame must not drop the hold a second time; it only shows that
    // the reader is alive again.
    if (auto taken = reader.reclaimed.find(token); taken != reader.reclaimed.end()) {
        resume(reader, taken->second);
        return;
    }
    auto found = reader.deliveries.find(token);
    if (found == reader.deliveries.end())
        return;
    auto delivery = std::move(found->second);
    reader.deliveries.erase(found);
    resume(reader, delivery.stream);
    takeBack(reader, delivery);
}

void BufferExchange::resume(PeerState& reader, uint32_t stream)
{
    // It reads that stream again; the rest of what was taken back from it
    // is forgotten, so a reader that stalls over and over leaves nothing behind.
    if (reader.stalledStreams.erase(stream) == 0)
        return;
    std::erase_if(reader.reclaimed, [stream](const auto& taken) { return taken.second == stream; });
}

void BufferExchange::takeBack(PeerState& reader, const Delivery& delivery)
{
    // Entries at zero are erased, so the map lists only streams with frames outstanding.
    if (--reader.holdsPerStream[delivery.stream] <= 0)
        reader.holdsPerStream.erase(delivery.stream);
    dropHold(delivery.buffer);
}

bool BufferExchange::mayDeliver(uint32_t peer, uint32_t stream) const
{
    auto state = peers_.find(peer);
    if (state == peers_.end())
        return true;
    // A stalled stream gets nothing even though reclaiming lowered its count; only a release from
    // the reader reopens it.
    if (state->second.stalledStreams.contains(stream))
        return false;
    auto holds = state->second.holdsPerStream.find(stream);
    return holds == state->second.holdsPerStream.end() || holds->second < static_cast<int>(kMaxReaderHolds);
}

// now must come from the same monotonic microsecond clock as deliver() uses. Each stream is
// reported once per stall, however many of its frames are overdue.
std::vector<BufferExchange::Reader> BufferExchange::reclaimOverdue(gint64 now,
                                                                   const std::function<bool(uint32_t peer)>& isReader)
{
    std::vector<Reader> stalled;
    for (auto& [peer, state] : peers_) {
        if (!isReader(peer))
            continue;
        for (auto it = state.deliveries.begin(); it != state.deliveries.end();) {
            if (now - it->second.deliveredAt <= kReaderLeaseUs) {
                ++it;
                continue;
            }
            const uint32_t stream = it->second.stream;
            if (state.stalledStreams.insert(stream).second)
                stalled.push_back({peer, stream});
            // At most the holds a reader may have per stream wait here: a
            // stalled stream gets no more frames.
            state.reclaimed[it->first] = stream;
            // Moved out before the erase, since takeBack() still needs its buffer and stream.
            Delivery delivery = std::move(it->second);
            it = state.deliveries.erase(it);
            takeBack(state, delivery);
        }
    }
    return stalled;
}

void BufferExchange::peerGone(uint32_t peer)
{
    auto found = peers_.find(peer);
    if (found != peers_.end()) {
        // Taken out of peers_ first, so nothing called below finds the departed peer's state or
        // disturbs these loops.
        PeerState state = std::move(found->second);
        peers_.erase(found);
        // What it held is released; what it owned is retired.
        for (auto& [token, delivery] : state.deliveries)
            dropHold(delivery.buffer);
        for (auto& [localId, buffer] : state.registered)
            retire(buffer);
    }
    // Buffers of other owners live on; forgetting the peer here spares it later ServiceBufferGone
    // messages.
    for (auto& [id, buffer] : buffers_)
        buffer->knownBy.erase(peer);
}

} // namespace camera::service
