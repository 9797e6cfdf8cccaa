/*
 * Holds one stream's queue on the client side: received frames waiting for a reader, or the
 * sequence numbers of sink entries sent but not yet reported done. enqueue records a number and
 * sends the sample over the link, and entryDone later removes that number; frameArrived stores
 * frames that dequeue hands out oldest first. One mutex guards both lists and the counters. The
 * handler and the link are called with it released, so a handler may call back into the queue.
 */
#include "platform/camera/client/BufferQueue.h"

#include "platform/camera/client/ClientLink.h"
#include "platform/camera/client/HardwareConnection.h"

namespace camera::hardware {

BufferQueue::BufferQueue(std::weak_ptr<HardwareConnection> connection, ObjectID stream, bool sink, size_t capacity,
                         QueueAlteredHandler handler)
    : connection_(std::move(connection)), stream_(stream), sink_(sink), capacity_(capacity),
      handler_(std::move(handler))
{
}

BufferQueue::~BufferQueue() = default;

size_t BufferQueue::count() const
{
    std::lock_guard lock(mutex_);
    return sink_ ? pendingSinkEntries_.size() : frames_.size();
}

bool BufferQueue::enqueue(const std::shared_ptr<media::SampleBuffer>& sample)
{
    if (!sink_ || !sample || !sample->imageBuffer())
        return false;
    auto connection = connection_.lock();
    if (!connection || !connection->isConnected() || !connection->link_->isStarted(stream_))
        return false;
    // The entry is recorded before the send, so a completion that arrives before enqueue returns
    // still finds its number. A refused send takes it out again and frees the slot.
    uint64_t sequence;
    {
        std::lock_guard lock(mutex_);
        if (pendingSinkEntries_.size() >= capacity_)
            return false;
        sequence = nextClientSequence_++;
        pendingSinkEntries_.push_back(sequence);
    }
    if (connection->link_->enqueueSinkFrame(stream_, sample, sequence))
        return true;
    std::lock_guard lock(mutex_);
    std::erase(pendingSinkEntries_, sequence);
    return false;
}

std::optional<QueuedFrame> BufferQueue::dequeue(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups and against another reader taking the frame
    // first. After a timeout the queue may still be empty, hence the second check.
    if (frames_.empty() && wait.count() > 0)
        arrived_.wait_for(lock, wait, [this] { return !frames_.empty(); });
    if (frames_.empty())
        return std::nullopt;
    QueuedFrame frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
}

uint64_t BufferQueue::droppedFrames() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

void BufferQueue::frameArrived(QueuedFrame frame)
{
    // The event is filled in first because the frame is moved into the queue below.
    QueueEvent event{QueueEvent::Kind::frameArrived, frame.sequence, frame.hostTimeNs};
    {
        std::lock_guard lock(mutex_);
        if (sink_ || frames_.size() >= capacity_) {
            ++dropped_;
            return; // the frame's release goes back to the service as it is destroyed
        }
        frames_.push_back(std::move(frame));
    }
    arrived_.notify_all();
    if (handler_)
        handler_(event);
}

// Erasing a number that clear() already removed does nothing, but the handler is still told.
void BufferQueue::entryDone(uint64_t clientSequence, bool consumed)
{
    {
        std::lock_guard lock(mutex_);
        std::erase(pendingSinkEntries_, clientSequence);
    }
    if (handler_)
        handler_({consumed ? QueueEvent::Kind::entryConsumed : QueueEvent::Kind::entryDiscarded, clientSequence, 0});
}

void BufferQueue::scheduledOutputChanged(uint64_t sequence, uint64_t hostTimeNs)
{
    if (handler_)
        handler_({QueueEvent::Kind::scheduledOutputChanged, sequence, hostTimeNs});
}

// The sequence counter keeps running, so a late completion for a cleared entry cannot match a
// newer one. The dropped count is kept too.
void BufferQueue::clear()
{
    std::lock_guard lock(mutex_);
    frames_.clear();
    pendingSinkEntries_.clear();
}

} // namespace camera::hardware
