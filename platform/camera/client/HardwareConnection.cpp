/*
 * Puts the client's property, stream and queue calls on top of a ClientLink, and offers the same
 * calls as free functions on one process-wide connection. Calls that need the service first wait a
 * limited time for the connection and answer notRunning if it does not come. Properties travel as
 * raw bytes, so the functions here check sizes before they hand out values. The typed helpers at
 * the end build on the free functions and so share that one connection.
 */
#include "platform/camera/client/HardwareConnection.h"

#include "platform/camera/client/ClientLink.h"

#include <cstring>
#include <mutex>
#include <unistd.h>

namespace camera::hardware {

using namespace camera::protocol;

namespace {

// A first call waits this long for the connection before failing.
constexpr std::chrono::milliseconds kConnectWait{2000};

} // namespace

HardwareConnection::HardwareConnection(std::string name) : link_(std::make_unique<ClientLink>(std::move(name))) {}

HardwareConnection::~HardwareConnection()
{
    link_->stop();
}

std::shared_ptr<HardwareConnection> HardwareConnection::create(std::string name)
{
    auto connection = std::shared_ptr<HardwareConnection>(new HardwareConnection(std::move(name)));
    // Started only once a shared_ptr owns the connection; copyBufferQueue() relies on that
    // ownership for weak_from_this().
    connection->link_->start();
    return connection;
}

// Created on first use, under a lock so that threads arriving together get the same one. The
// static pointer keeps it alive after callers let go. The name holds the process id, as in
// "client-4321" for process 4321.
std::shared_ptr<HardwareConnection> HardwareConnection::shared()
{
    static std::mutex mutex;
    static std::shared_ptr<HardwareConnection> connection;
    std::lock_guard lock(mutex);
    if (!connection)
        connection = create("client-" + std::to_string(getpid()));
    return connection;
}

bool HardwareConnection::isConnected() const
{
    return link_->isConnected();
}

bool HardwareConnection::isStreamStarted(ObjectID stream) const
{
    return link_->isStarted(stream);
}

std::string HardwareConnection::connectionFailure() const
{
    return link_->lastFailure();
}

bool HardwareConnection::waitUntilConnected(int timeoutMs)
{
    return link_->waitUntilConnected(std::chrono::milliseconds(timeoutMs));
}

Status HardwareConnection::getPropertyDataSize(ObjectID object, const PropertyAddress& address, uint32_t& dataSize)
{
    // Waits up to two seconds, which lets a call made right after create() succeed while the link
    // is still connecting.
    if (!link_->waitUntilConnected(kConnectWait))
        return Status::notRunning;
    std::vector<uint8_t> answer;
    Status status = link_->property(PropertyOperation::getDataSize, object, address, {}, answer);
    if (status != Status::noError)
        return status;
    // The size comes back as a raw uint32_t, so anything but four bytes cannot be read as one.
    if (answer.size() != sizeof dataSize)
        return Status::unspecified;
    std::memcpy(&dataSize, answer.data(), sizeof dataSize);
    return Status::noError;
}

Status HardwareConnection::getPropertyData(ObjectID object, const PropertyAddress& address, uint32_t dataSize,
                                           uint32_t& dataUsed, void* data)
{
    if (!link_->waitUntilConnected(kConnectWait))
        return Status::notRunning;
    std::vector<uint8_t> answer;
    Status status = link_->property(PropertyOperation::getData, object, address, {}, answer);
    if (status != Status::noError)
        return status;
    // Nothing is copied when the answer does not fit: 12 bytes for a buffer of 8 give
    // badPropertySize, and data and dataUsed stay as they were.
    if (answer.size() > dataSize)
        return Status::badPropertySize;
    // An empty answer never touches data, so a null pointer with size 0 is allowed.
    if (!answer.empty())
        std::memcpy(data, answer.data(), answer.size());
    dataUsed = static_cast<uint32_t>(answer.size());
    return Status::noError;
}

Status HardwareConnection::setPropertyData(ObjectID object, const PropertyAddress& address, uint32_t dataSize,
                                           const void* data)
{
    if (!link_->waitUntilConnected(kConnectWait))
        return Status::notRunning;
    // Checked before anything is sent. A null pointer passes only together with size 0, which
    // sends an empty value.
    if (dataSize > protocol::kMaxPropertyData || (dataSize > 0 && !data))
        return Status::badPropertySize;
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> answer;
    return link_->property(PropertyOperation::setData, object, address,
                           std::vector<uint8_t>(bytes, bytes + dataSize), answer);
}

// Creates a new queue on each call and hands it out through queue, which is left alone on failure.
// The direction is read first, because it decides where the capacity comes from.
Status HardwareConnection::copyBufferQueue(ObjectID stream, QueueAlteredHandler handler,
                                           std::shared_ptr<BufferQueue>& queue)
{
    uint32_t direction = 0;
    uint32_t used = 0;
    Status status = getPropertyData(stream, {kPropertyDirection}, sizeof direction, used, &direction);
    // The caller named a stream, so an unknown object is reported as a bad stream. Other failures
    // pass through unchanged.
    if (status != Status::noError)
        return status == Status::badObject ? Status::badStream : status;
    size_t capacity = BufferQueue::kSourceCapacity;
    // Direction 1 marks a sink, whose capacity is the size the stream declares; other streams use
    // the fixed source capacity.
    bool sink = direction == 1;
    if (sink) {
        uint32_t declared = 0;
        status = getPropertyData(stream, {kPropertySinkBufferQueueSize}, sizeof declared, used, &declared);
        if (status != Status::noError)
            return status;
        capacity = declared;
    }
    // The queue refers back to the connection weakly, so holding a queue does not keep the
    // connection alive.
    queue = std::shared_ptr<BufferQueue>(new BufferQueue(weak_from_this(), stream, sink, capacity, std::move(handler)));
    // From here on the link finds the queue by stream id. It keeps only a weak pointer, so the
    // queue lives as long as the caller holds it.
    link_->attachQueue(stream, queue);
    return Status::noError;
}

Status HardwareConnection::startStream(ObjectID device, ObjectID stream)
{
    if (!link_->waitUntilConnected(kConnectWait))
        return Status::notRunning;
    // Success also makes the link remember the pair and start it again after a reconnect, until
    // stopStream() is called for the same device and stream.
    return link_->streamAction(StreamAction::start, device, stream);
}

Status HardwareConnection::stopStream(ObjectID device, ObjectID stream)
{
    if (!link_->waitUntilConnected(kConnectWait))
        return Status::notRunning;
    return link_->streamAction(StreamAction::stop, device, stream);
}

// ---- the process-wide connection ----

Status objectGetPropertyDataSize(ObjectID object, const PropertyAddress& address, uint32_t& dataSize)
{
    return HardwareConnection::shared()->getPropertyDataSize(object, address, dataSize);
}

Status objectGetPropertyData(ObjectID object, const PropertyAddress& address, uint32_t dataSize, uint32_t& dataUsed,
                             void* data)
{
    return HardwareConnection::shared()->getPropertyData(object, address, dataSize, dataUsed, data);
}

Status objectSetPropertyData(ObjectID object, const PropertyAddress& address, uint32_t dataSize, const void* data)
{
    return HardwareConnection::shared()->setPropertyData(object, address, dataSize, data);
}

Status streamCopyBufferQueue(ObjectID stream, QueueAlteredHandler handler, std::shared_ptr<BufferQueue>& queue)
{
    return HardwareConnection::shared()->copyBufferQueue(stream, std::move(handler), queue);
}

Status deviceStartStream(ObjectID device, ObjectID stream)
{
    return HardwareConnection::shared()->startStream(device, stream);
}

Status deviceStopStream(ObjectID device, ObjectID stream)
{
    return HardwareConnection::shared()->stopStream(device, stream);
}

// Asks for the size and then for the data, two separate requests between which the list may
// change. If it grew, the second one fails with badPropertySize and the caller can ask again.
Status getObjectList(ObjectID object, const PropertyAddress& address, std::vector<ObjectID>& objects)
{
    uint32_t size = 0;
    Status status = objectGetPropertyDataSize(object, address, size);
    // Cleared before the status is looked at, so a failure never leaves old entries behind.
    objects.clear();
    if (status != Status::noError)
        return status;
    // Rounds down to whole ids; the byte count passed below is computed again from the rounded
    // number.
    objects.resize(size / sizeof(ObjectID));
    uint32_t used = 0;
    status = objectGetPropertyData(object, address, static_cast<uint32_t>(objects.size() * sizeof(ObjectID)), used,
                                   objects.data());
    // Cut to what was really received: a list that shrank since the size was asked must not end in
    // zero ids.
    objects.resize(status == Status::noError ? used / sizeof(ObjectID) : 0);
    return status;
}

// Works in two steps like getObjectList(), but changes text only on success.
Status getText(ObjectID object, const PropertyAddress& address, std::string& text)
{
    uint32_t size = 0;
    Status status = objectGetPropertyDataSize(object, address, size);
    if (status != Status::noError)
        return status;
    std::string value(size, '\0');
    uint32_t used = 0;
    status = objectGetPropertyData(object, address, size, used, value.data());
    if (status == Status::noError) {
        // Drops the zero padding left over when the text became shorter between the two calls.
        value.resize(used);
        text = std::move(value);
    }
    return status;
}

Status getInt32(ObjectID object, const PropertyAddress& address, int32_t& value)
{
    uint32_t used = 0;
    int32_t read = 0;
    Status status = objectGetPropertyData(object, address, sizeof read, used, &read);
    // A longer answer has already been refused for not fitting, so this catches shorter ones: 2
    // bytes would fill only half of read. The caller's value is left unchanged.
    if (status == Status::noError && used != sizeof read)
        return Status::badPropertySize;
    if (status == Status::noError)
        value = read;
    return status;
}

Status setInt32(ObjectID object, const PropertyAddress& address, int32_t value)
{
    // Sends the four bytes in the machine's own byte order, the form in which getInt32() reads
    // them.
    return objectSetPropertyData(object, address, sizeof value, &value);
}

} // namespace camera::hardware
