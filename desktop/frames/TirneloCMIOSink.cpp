/*
 * Feeds pixel buffers to the input stream of a camera device that is found by its name. open does
 * all the connecting: it finds the device, checks its streams, gets the buffer queue and starts
 * the stream, and only then builds the object, whose destructor stops the stream again. The owner
 * then asks pixelBufferPool for a pool of its frame size, fills a buffer from it and passes that
 * to send, which adds the timing and enqueues it. Nothing here takes a lock, so calls on one
 * instance must not overlap.
 */
#include "halvio/frames/TirneloCMIOSink.h"

#include <platform/camera/client/BufferQueue.h>
#include <platform/camera/client/HardwareConnection.h>
#include <platform/media/PixelBufferPool.h>
#include <platform/media/SampleBuffer.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace halvio {

namespace {

using camera::Status;
using camera::hardware::HardwareConnection;
using camera::hardware::ObjectID;
using camera::hardware::PropertyAddress;

// Object lists and names are small; a larger answer is not one we asked for.
constexpr std::uint32_t kMaximumPropertySize = 1 << 20;
constexpr std::size_t kSinkStreamCount = 2;
// Counted from zero: the second stream of the pair is the one that takes frames.
constexpr std::size_t kSinkStreamIndex = 1;

std::optional<std::vector<std::uint8_t>> readProperty(HardwareConnection &connection, ObjectID object,
                                                      std::uint32_t selector)
{
    const PropertyAddress address { selector };
    std::uint32_t size = 0;
    // The size is checked before the allocation below, so an absurd answer costs no memory.
    if (connection.getPropertyDataSize(object, address, size) != Status::noError || size > kMaximumPropertySize)
        return std::nullopt;
    std::vector<std::uint8_t> data(size);
    std::uint32_t used = 0;
    if (connection.getPropertyData(object, address, size, used, data.data()) != Status::noError)
        return std::nullopt;
    // The second call may deliver less than the first announced. The min also keeps a larger
    // reported count from growing the vector with zero bytes that were never read.
    data.resize(std::min(used, size));
    return data;
}

// A failed read, or one of fewer than four bytes, is an empty list.
std::vector<ObjectID> readObjectList(HardwareConnection &connection, ObjectID object, std::uint32_t selector)
{
    std::optional<std::vector<std::uint8_t>> data = readProperty(connection, object, selector);
    if (!data)
        return {};
    // The division drops an incomplete last entry: with four-byte IDs, 10 bytes give 2 objects.
    std::vector<ObjectID> objects(data->size() / sizeof(ObjectID));
    std::copy_n(data->data(), objects.size() * sizeof(ObjectID), reinterpret_cast<std::uint8_t *>(objects.data()));
    return objects;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Folds ASCII letters only, whatever the locale: 'A' (65) becomes 97, while the bytes of other
    // characters must match exactly.
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(),
                      [&](char x, char y) { return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y)); });
}

std::optional<ObjectID> findDevice(HardwareConnection &connection)
{
    for (ObjectID device : readObjectList(connection, camera::hardware::kSystemObject,
                                          camera::hardware::kPropertyDevices)) {
        std::optional<std::vector<std::uint8_t>> name =
            readProperty(connection, device, camera::hardware::kPropertyName);
        // A device whose name cannot be read is passed over, so it does not hide a match later in
        // the list.
        if (!name)
            continue;
        const std::string_view text(reinterpret_cast<const char *>(name->data()), name->size());
        if (equalsIgnoringCase(text, TirneloCMIOSink::targetDeviceName))
            return device;
    }
    return std::nullopt;
}

std::string poolKey(std::int64_t width, std::int64_t height)
{
    // The separator keeps sizes distinct: without it, 1 x 23 and 12 x 3 would both give "123".
    return std::to_string(width) + "x" + std::to_string(height);
}

} // namespace

TirneloCMIOSink::ConnectionError TirneloCMIOSink::ConnectionError::unexpectedStreamLayout(std::int64_t streamCount)
{
    // The second argument is read according to the kind: a stream count here, a status code for a
    // failed start, and an unused 0 for the others.
    return ConnectionError(Kind::unexpectedStreamLayout, streamCount);
}

TirneloCMIOSink::ConnectionError TirneloCMIOSink::ConnectionError::streamStartFailed(std::int32_t status)
{
    return ConnectionError(Kind::streamStartFailed, status);
}

TirneloCMIOSink::ConnectionError TirneloCMIOSink::ConnectionError::deviceNotFound()
{
    return ConnectionError(Kind::deviceNotFound, 0);
}

TirneloCMIOSink::ConnectionError TirneloCMIOSink::ConnectionError::bufferQueueUnavailable()
{
    return ConnectionError(Kind::bufferQueueUnavailable, 0);
}

TirneloCMIOSink::ConnectionError TirneloCMIOSink::ConnectionError::streamStopped()
{
    return ConnectionError(Kind::streamStopped, 0);
}

std::string TirneloCMIOSink::ConnectionError::description() const
{
    switch (kind_) {
    case Kind::unexpectedStreamLayout:
        return "camera exposed " + std::to_string(payload_) + " streams; expected the v0.0.7 source/sink pair";
    case Kind::streamStartFailed:
        return "camera input stream failed to start (OSStatus " + std::to_string(payload_) + ")";
    case Kind::deviceNotFound:
        return "camera device was not found";
    case Kind::bufferQueueUnavailable:
        return "camera input queue is unavailable";
    case Kind::streamStopped:
        return "camera input stream stopped";
    }
    return {};
}

TirneloCMIOSink::OpenResult TirneloCMIOSink::open(std::shared_ptr<HardwareConnection> connection)
{
    if (!connection)
        return ConnectionError::deviceNotFound();
    const std::optional<ObjectID> device = findDevice(*connection);
    if (!device)
        return ConnectionError::deviceNotFound();

    const std::vector<ObjectID> streams = readObjectList(*connection, *device, camera::hardware::kPropertyStreams);
    // Requires exactly two streams, as the index below relies on their order. A failed read gives
    // an empty list and so is reported as 0 streams.
    if (streams.size() != kSinkStreamCount)
        return ConnectionError::unexpectedStreamLayout(static_cast<std::int64_t>(streams.size()));
    const ObjectID stream = streams[kSinkStreamIndex];

    std::shared_ptr<camera::hardware::BufferQueue> queue;
    // Queue events are ignored; send looks at the queue's fill level each time instead. Getting
    // the queue before the stream starts means that a failure here leaves no stream to stop.
    if (connection->copyBufferQueue(stream, [](const camera::hardware::QueueEvent &) {}, queue) != Status::noError
        || !queue)
        return ConnectionError::bufferQueueUnavailable();

    // Returning before the object exists keeps the destructor from stopping a stream that did not
    // start.
    if (const Status status = connection->startStream(*device, stream); status != Status::noError)
        return ConnectionError::streamStartFailed(static_cast<std::int32_t>(status));

    return std::unique_ptr<TirneloCMIOSink>(new TirneloCMIOSink(std::move(connection), *device, stream, queue));
}

TirneloCMIOSink::TirneloCMIOSink(std::shared_ptr<HardwareConnection> connection, ObjectID deviceID,
                                 ObjectID streamID, std::shared_ptr<camera::hardware::BufferQueue> bufferQueue)
    : connection_(std::move(connection)), deviceID_(deviceID), streamID_(streamID), bufferQueue_(std::move(bufferQueue))
{
}

TirneloCMIOSink::~TirneloCMIOSink()
{
    connection_->stopStream(deviceID_, streamID_);
}

media::PixelBufferPool *TirneloCMIOSink::pixelBufferPool(std::int64_t width, std::int64_t height)
{
    const std::string key = poolKey(width, height);
    auto found = std::find_if(pixelBufferPools_.begin(), pixelBufferPools_.end(),
                              [&](const auto &entry) { return entry.first == key; });
    if (found != pixelBufferPools_.end()) {
        // The list runs from the most to the least recently used size. splice relinks the node in
        // place, so the pool itself does not move.
        pixelBufferPools_.splice(pixelBufferPools_.begin(), pixelBufferPools_, found);
        return pixelBufferPools_.front().second.get();
    }

    constexpr std::int64_t largest = std::numeric_limits<std::uint32_t>::max();
    // Without this check the casts below would wrap: a width of 4294967297 would become 1.
    if (width <= 0 || height <= 0 || width > largest || height > largest)
        return nullptr;
    std::unique_ptr<media::PixelBufferPool> pool = media::PixelBufferPool::create(
        media::kPixelFormatBGRA, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    if (!pool)
        return nullptr;
    // Evicts the least recently used pool, but only once the new one exists, so a failed creation
    // costs nothing. Eviction destroys the pool, so callers must not keep a returned pointer
    // beyond the next call of this method.
    if (pixelBufferPools_.size() >= kMaximumPoolCount)
        pixelBufferPools_.pop_back();
    pixelBufferPools_.emplace_front(key, std::move(pool));
    return pixelBufferPools_.front().second.get();
}

void TirneloCMIOSink::releasePools()
{
    // Destroys the pools, which invalidates pointers from pixelBufferPool; the next request for a
    // size creates its pool anew.
    pixelBufferPools_.clear();
}

std::size_t TirneloCMIOSink::pooledBuffers() const
{
    std::size_t count = 0;
    for (const auto &entry : pixelBufferPools_)
        count += entry.second->buffersAllocated();
    return count;
}

bool TirneloCMIOSink::isStarted() const
{
    return connection_->isStreamStarted(streamID_);
}

bool TirneloCMIOSink::send(const std::shared_ptr<media::PixelBuffer> &pixelBuffer, std::int64_t fps)
{
    // Checked first, so a full queue costs no sample buffer.
    const std::size_t capacity = bufferQueue_->capacity();
    if (capacity == 0 || bufferQueue_->count() >= capacity)
        return false;
    // The upper bound keeps the cast of fps to 32 bits below from changing its value.
    if (!pixelBuffer || fps <= 0 || fps > std::numeric_limits<std::int32_t>::max())
        return false;

    // One frame lasts 1/fps seconds, so 30 fps gives 1/30, and the sample is stamped with the host
    // time of this call, not of the capture.
    const media::SampleTimingInfo timing {
        media::Time::make(1, static_cast<std::int32_t>(fps)),
        media::hostTimeNow(),
        media::Time::invalid(),
    };
    media::CreatedSample created =
        media::SampleBuffer::create(pixelBuffer, media::VideoFormatDescription::forImageBuffer(*pixelBuffer), timing);
    if (created.status != media::SampleStatus::success || !created.sample)
        return false;
    // The queue can still refuse the sample, and the caller counts that as a dropped frame.
    return bufferQueue_->enqueue(created.sample);
}

} // namespace halvio
