// BufferQueue: a stream's queue of sample buffers on the client side, with a
// fixed capacity.
//
// Sink stream (a producer feeds the extension): the capacity is the one the
// stream declares. enqueue() fails at once when the queue is full or the
// stream is not started; an entry leaves the queue when the extension has
// consumed it.
//
// Source stream (a reader): frames arrive while the stream is started. When
// the reader falls behind and the queue is full, new frames are dropped, so
// a slow reader never holds up the extension or other readers. A dequeued
// frame's pixels stay valid while its sample buffer is held, for up to a
// second: a reader that keeps frames longer counts as stalled, and their
// buffers go back to the extension's pool.
#pragma once

#include "platform/camera/client/HardwareObjects.h"
#include "platform/camera/protocol/BufferLimits.h"
#include "platform/media/SampleBuffer.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace camera::hardware {

class ClientLink;
class HardwareConnection;

struct QueueEvent {
    enum class Kind { frameArrived, entryConsumed, entryDiscarded, scheduledOutputChanged };
    Kind kind = Kind::frameArrived;
    uint64_t sequence = 0;
    uint64_t hostTimeNs = 0;
};

struct QueuedFrame {
    std::shared_ptr<media::SampleBuffer> sample;
    uint64_t sequence = 0;
    uint32_t discontinuity = 0;
    uint64_t hostTimeNs = 0;         // the extension's host time for the frame
    uint64_t receivedHostTimeNs = 0; // when this process received it
};

class BufferQueue {
public:
    static constexpr size_t kSourceCapacity = protocol::kMaxReaderHolds;

    ~BufferQueue();

    ObjectID stream() const { return stream_; }
    bool isSink() const { return sink_; }
    size_t capacity() const { return capacity_; }
    size_t count() const;

    // Sink streams only.
    bool enqueue(const std::shared_ptr<media::SampleBuffer>& sample);
    // Source streams only: the oldest frame, waiting up to `wait` for one.
    std::optional<QueuedFrame> dequeue(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // Frames this reader lost because its queue was full.
    uint64_t droppedFrames() const;

private:
    BufferQueue(std::weak_ptr<HardwareConnection> connection, ObjectID stream, bool sink, size_t capacity,
                QueueAlteredHandler handler);
    friend class HardwareConnection;
    friend class ClientLink;

    // Called by the connection.
    void frameArrived(QueuedFrame frame);
    void entryDone(uint64_t clientSequence, bool consumed);
    void scheduledOutputChanged(uint64_t sequence, uint64_t hostTimeNs);
    void clear();

    std::weak_ptr<HardwareConnection> connection_;
    const ObjectID stream_;
    const bool sink_;
    const size_t capacity_;
    QueueAlteredHandler handler_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<QueuedFrame> frames_;
    std::deque<uint64_t> pendingSinkEntries_;
    uint64_t nextClientSequence_ = 1;
    uint64_t dropped_ = 0;
};

} // namespace camera::hardware
