/*
 * Runs one camera stream from a single thread that moves between idle, starting, reading and
 * stopping. Other threads only set flags under the mutex and signal, or take the frame out of a
 * one-frame slot; the blocking service calls are made on the feed's thread with the mutex
 * released. The loop therefore looks at the flags afresh after each step, and a non-null queue_ is
 * what tells it that the stream is running.
 */
#include "platform/camera/feed/CameraFeed.h"

#include "platform/media/Time.h"

#include <chrono>

namespace camera::feed {

using namespace std::chrono_literals;

namespace {

constexpr auto kConnectTimeout = 3000; // ms
constexpr auto kRetryDelay = 1s;
// While reading, the thread waits in dequeue() and not on changed_, so this bounds how late it
// notices setWanted(false) or shutdown().
constexpr auto kDequeueWait = 50ms;
// A frame older than this is not sent: the service may already have taken
// its pixels back for a stalled reader.
constexpr uint64_t kMaxFrameAgeNs = 500'000'000;

} // namespace

// The thread starts in the initializer of the last member, when everything run() uses is already
// built.
CameraFeed::CameraFeed(hardware::ObjectID device, hardware::ObjectID stream, std::string description,
                       std::string clientName, const platform::Logger& log, FrameReady frameReady)
    : device_(device), stream_(stream), description_(std::move(description)), clientName_(std::move(clientName)),
      log_(log), frameReady_(std::move(frameReady)),
      thread_([this] { run(); })
{
}

CameraFeed::~CameraFeed()
{
    shutdown();
}

void CameraFeed::setWanted(bool wanted)
{
    {
        std::lock_guard lock(mutex_);
        wanted_ = wanted;
    }
    changed_.notify_all();
}

std::optional<hardware::QueuedFrame> CameraFeed::takeLatest()
{
    std::optional<hardware::QueuedFrame> frame;
    {
        // Swapping empties the slot, so a frame is handed out once, and one found too old below is
        // gone as well.
        std::lock_guard lock(mutex_);
        frame.swap(latest_);
    }
    if (frame && media::hostTimeNanoseconds() - frame->receivedHostTimeNs > kMaxFrameAgeNs)
        return std::nullopt;
    return frame;
}

void CameraFeed::shutdown()
{
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void CameraFeed::run()
{
    std::unique_lock lock(mutex_);
    while (!quitting_) {
        const bool reading = queue_ != nullptr;
        if (!wanted_ && !reading) {
            changed_.wait(lock, [this] { return quitting_ || wanted_; });
            continue;
        }
        if (wanted_ && !reading) {
            // Connecting can take seconds; holding the mutex here would block setWanted() and
            // takeLatest().
            lock.unlock();
            bool started = startReading();
            lock.lock();
            if (!started)
                changed_.wait_for(lock, kRetryDelay, [this] { return quitting_ || !wanted_; });
            continue;
        }
        if (!wanted_) {
            lock.unlock();
            stopReading();
            lock.lock();
            // A frame left from the stopped stream must not be taken as a new one later.
            latest_.reset();
            continue;
        }
        lock.unlock();
        auto frame = queue_->dequeue(kDequeueWait);
        lock.lock();
        if (frame) {
            // Replaces a frame nobody took, so a slow reader skips frames instead of falling
            // behind.
            latest_ = std::move(frame);
            // The callback runs unlocked, so it may call takeLatest() itself.
            lock.unlock();
            frameReady_();
            lock.lock();
        }
    }
    latest_.reset();
    lock.unlock();
    if (queue_)
        stopReading();
}

bool CameraFeed::startReading()
{
    auto connection = hardware::HardwareConnection::create(clientName_);
    std::shared_ptr<hardware::BufferQueue> queue;
    Status status = Status::notRunning;
    if (connection->waitUntilConnected(kConnectTimeout)) {
        // The members are set only once both steps succeed; after a failure the local connection
        // and queue are dropped and queue_ stays null, which makes run() try again.
        status = connection->copyBufferQueue(stream_, {}, queue);
        if (status == Status::noError)
            status = connection->startStream(device_, stream_);
    }
    if (status != Status::noError) {
        // Attempts repeat about every second, so only the first failure in a row is logged.
        if (!didLogStartFailure_)
            log_.error("Could not start camera \"" + description_ + "\": " + statusText(status));
        didLogStartFailure_ = true;
        return false;
    }
    didLogStartFailure_ = false;
    connection_ = std::move(connection);
    queue_ = std::move(queue);
    log_.info("Reading camera \"" + description_ + "\"");
    return true;
}

void CameraFeed::stopReading()
{
    Status status = connection_->stopStream(device_, stream_);
    if (status != Status::noError && status != Status::notRunning)
        log_.info("Stopping camera \"" + description_ + "\": " + statusText(status));
    queue_.reset();
    connection_.reset();
    log_.info("Stopped reading camera \"" + description_ + "\"");
}

} // namespace camera::feed
