/*
 * Lets tests look at published camera devices from the client side and read frames from their
 * streams. The waiting functions poll: each round lists the devices again, finds one by name and
 * collects its streams, until the condition holds or the deadline passes. The reader gets its
 * queue when constructed, start() needs that queue, and frames are then taken from it one at a
 * time with a timeout.
 */
#include "tests/support/CameraProbe.h"

#include <thread>

namespace testsupport {

namespace hw = camera::hardware;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Asks for the size in bytes, fetches that much, then cuts the list to what was really filled in.
// A failed call gives an empty list, which callers cannot tell from having no objects.
std::vector<hw::ObjectID> readObjects(hw::HardwareConnection &connection, hw::ObjectID object, uint32_t selector)
{
    uint32_t size = 0;
    if (connection.getPropertyDataSize(object, { selector }, size) != camera::Status::noError)
        return {};
    std::vector<hw::ObjectID> objects(size / sizeof(hw::ObjectID));
    uint32_t used = 0;
    if (connection.getPropertyData(object, { selector }, size, used, objects.data()) != camera::Status::noError)
        return {};
    objects.resize(used / sizeof(hw::ObjectID));
    return objects;
}

std::optional<PublishedDevice> findDevice(hw::HardwareConnection &connection, std::string_view name)
{
    for (hw::ObjectID id : readObjects(connection, hw::kSystemObject, hw::kPropertyDevices)) {
        // A device whose name cannot be read is passed over, and the first match wins. A missing
        // UID or stream name only becomes an empty string.
        auto deviceName = readText(connection, id, hw::kPropertyName);
        if (!deviceName || *deviceName != name)
            continue;
        PublishedDevice device { id, *deviceName, readText(connection, id, hw::kPropertyUID).value_or(""), {} };
        for (hw::ObjectID stream : readObjects(connection, id, hw::kPropertyStreams)) {
            device.streams.push_back({ stream, readText(connection, stream, hw::kPropertyName).value_or(""),
                                       readText(connection, stream, hw::kPropertyUID).value_or("") });
        }
        return device;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> readText(hw::HardwareConnection &connection, hw::ObjectID object, uint32_t selector)
{
    uint32_t size = 0;
    if (connection.getPropertyDataSize(object, { selector }, size) != camera::Status::noError)
        return std::nullopt;
    std::string text(size, '\0');
    uint32_t used = 0;
    if (connection.getPropertyData(object, { selector }, size, used, text.data()) != camera::Status::noError)
        return std::nullopt;
    text.resize(used);
    return text;
}

std::optional<PublishedDevice> waitForDevice(hw::HardwareConnection &connection, std::string_view name,
                                             std::chrono::milliseconds timeout, size_t streamCount)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The check comes before the clock is consulted, so even a zero timeout looks once. A device
    // with fewer streams than asked for counts as not ready yet.
    do {
        auto device = findDevice(connection, name);
        if (device && device->streams.size() >= streamCount)
            return device;
        std::this_thread::sleep_for(kPollInterval);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

bool waitForDeviceGone(hw::HardwareConnection &connection, std::string_view name, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (!findDevice(connection, name))
            return true;
        std::this_thread::sleep_for(kPollInterval);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

StreamReader::StreamReader(std::shared_ptr<hw::HardwareConnection> connection, const PublishedDevice &device,
                           hw::ObjectID stream)
    : connection_(std::move(connection)), device_(device.id), stream_(stream)
{
    // Success is judged later by whether queue_ was set: without it start() returns false and
    // next() gives nothing.
    connection_->copyBufferQueue(stream_, {}, queue_);
}

StreamReader::~StreamReader()
{
    if (started_)
        stop();
}

bool StreamReader::start()
{
    started_ = queue_ && connection_->startStream(device_, stream_) == camera::Status::noError;
    return started_;
}

bool StreamReader::stop()
{
    // Cleared before the call, so the destructor does not stop the stream a second time, even if
    // this attempt fails.
    started_ = false;
    return connection_->stopStream(device_, stream_) == camera::Status::noError;
}

std::optional<hw::QueuedFrame> StreamReader::next(std::chrono::milliseconds timeout)
{
    if (!queue_)
        return std::nullopt;
    return queue_->dequeue(timeout);
}

size_t StreamReader::countFrames(std::chrono::milliseconds duration)
{
    size_t count = 0;
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (true) {
        // Each wait gets only the time left: of 100 ms, a frame after 30 ms leaves at most 70 for
        // the next. The cast rounds down, so less than 1 ms left ends the count.
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        if (next(left))
            ++count;
    }
    return count;
}

// Discards frames with a zero timeout until next() yields none, so that later reads do not begin
// with old ones.
void StreamReader::drain()
{
    while (next(std::chrono::milliseconds(0))) { }
}

} // namespace testsupport
