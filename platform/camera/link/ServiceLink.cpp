/*
 * Keeps one connection to the camera service alive on a thread of its own: run() connects, serves
 * incoming records until the connection fails, clears what belonged to it and tries again. Other
 * threads send directly on the socket under sendMutex_, while replies and buffer announcements are
 * read by the link's thread and passed on through tables with their own mutexes. A generation
 * number, raised with each connection, ties received frames to the connection they came over.
 */
#include "platform/camera/link/ServiceLink.h"

#include "platform/camera/common/Paths.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace camera {

using namespace camera::protocol;

namespace {

// How long a control record may wait for room in the socket before the
// connection counts as stuck.
constexpr int kSendWaitMs = 2000;

// An eventfd adds up its writes, so several wake-ups before a read count as one.
void wakeUp(int fd)
{
    uint64_t one = 1;
    ssize_t written = write(fd, &one, sizeof one);
    (void)written;
}

} // namespace

ServiceLink::ServiceLink(Role role, std::string name)
    : role_(role), name_(std::move(name)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      alive_(std::make_shared<Alive>())
{
    alive_->link = this;
}

ServiceLink::~ServiceLink()
{
    // The thread is joined first. Clearing the pointer under the mutex then waits for a frame
    // release in progress and turns later ones into no-ops, since frames may outlive the link.
    stop();
    std::lock_guard lock(alive_->mutex);
    alive_->link = nullptr;
}

void ServiceLink::setAbsenceLimit(std::chrono::milliseconds limit, std::function<void()> expired)
{
    // run() reads both fields without a lock, so they must be set before start().
    absenceLimit_ = limit;
    absenceExpired_ = std::move(expired);
}

void ServiceLink::start()
{
    if (running_.exchange(true))
        return;
    thread_ = std::thread([this] { run(); });
}

void ServiceLink::stop()
{
    // The flag falls before the wake-up, so the thread sees it when its poll returns. A second
    // stop() does nothing.
    if (!running_.exchange(false))
        return;
    wakeUp(wake_.get());
    if (thread_.joinable())
        thread_.join();
}

bool ServiceLink::waitUntilConnected(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(stateMutex_);
    return stateChanged_.wait_for(lock, timeout, [this] { return connected_.load(); });
}

uint32_t ServiceLink::nextRequestId()
{
    uint32_t id = nextRequestId_.fetch_add(1);
    // Zero is never given out: when the counter wraps from 4294967295 to 0, the 0 is skipped and
    // the next number taken.
    return id == 0 ? nextRequestId_.fetch_add(1) : id;
}

void ServiceLink::run()
{
    // Absence counts from the start of the thread or from the last loss of a connection, not from
    // each failed attempt.
    auto absentSince = std::chrono::steady_clock::now();
    while (running_.load()) {
        if (connectOnce()) {
            serve();
            dropConnection();
            absentSince = std::chrono::steady_clock::now();
        }
        if (!running_.load())
            break;
        if (absenceExpired_ && std::chrono::steady_clock::now() - absentSince >= absenceLimit_) {
            // Taking the function out first makes it run at most once, on the link's thread, even
            // if the service stays away.
            auto expired = std::exchange(absenceExpired_, nullptr);
            expired();
        }
        pollfd wait{wake_.get(), POLLIN, 0};
        // Waits between attempts; stop() ends the wait early through the eventfd.
        poll(&wait, 1, static_cast<int>(kRetryInterval.count()));
        uint64_t drained;
        ssize_t ignored = read(wake_.get(), &drained, sizeof drained);
        (void)ignored;
    }
}

std::string ServiceLink::lastFailure() const
{
    std::lock_guard lock(stateMutex_);
    return lastFailure_;
}

bool ServiceLink::connectOnce()
{
    // Keeps the reason for lastFailure() and returns the false that connectOnce() passes on.
    auto failed = [this](std::string reason) {
        std::lock_guard lock(stateMutex_);
        lastFailure_ = std::move(reason);
        return false;
    };
    std::string error;
    std::string path = serviceSocketPath(&error);
    if (path.empty())
        return failed(error);
    auto socket = connectToService(path, &error);
    if (!socket)
        return failed("the camera service is not running (" + error + ")");
    auto hello = encode(Hello{kProtocolVersion, role_, name_});
    if (!hello.ok())
        return failed("the camera service would refuse this connection (" + hello.error + ")");
    if (sendRecord(socket.get(), hello.bytes, {}, true) != IoResult::ok)
        return failed("the camera service refused the connection");
    // The welcome comes first; anything else means the service refused us.
    pollfd wait{socket.get(), POLLIN, 0};
    // Bounded, so a service that accepts but stays silent cannot hold the thread here for good.
    if (poll(&wait, 1, 2000) <= 0)
        return failed("the camera service did not answer");
    ReceivedRecord record;
    if (receiveRecord(socket.get(), record) != IoResult::ok)
        return failed("the camera service refused the connection");
    auto decoded = decode(record.bytes(), record.fds.size());
    if (!decoded.message || !std::holds_alternative<Welcome>(*decoded.message))
        return failed("the camera service refused the connection");
    {
        // The socket becomes visible to senders only after the welcome, so nothing of theirs can
        // go ahead of the handshake. Raising the generation in the same step makes releases of
        // older frames stale.
        std::lock_guard lock(sendMutex_);
        socket_ = std::move(socket);
        generation_.fetch_add(1);
    }
    {
        std::lock_guard lock(stateMutex_);
        connected_ = true;
    }
    stateChanged_.notify_all();
    // Runs on the link's thread before serve() reads anything, so a call() made from it would get
    // no reply and wait out its timeout.
    connected();
    return true;
}

void ServiceLink::serve()
{
    ReceivedRecord record;
    int socket;
    {
        std::lock_guard lock(sendMutex_);
        // The descriptor can be used without the lock from here on, because socket_ is replaced or
        // reset only on this thread, outside serve().
        socket = socket_.get();
    }
    while (running_.load()) {
        pollfd waits[3] = {{socket, POLLIN, 0}, {wake_.get(), POLLIN, 0}, {ownBuffers_.releasedFd(), POLLIN, 0}};
        if (poll(waits, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Buffers freed on other threads are unregistered from here, so this happens even when no
        // frame is being sent.
        if (waits[2].revents) {
            std::lock_guard lock(sendMutex_);
            ownBuffers_.flushReleased(recordSender());
        }
        if (waits[1].revents) {
            uint64_t drained;
            ssize_t ignored = read(wake_.get(), &drained, sizeof drained);
            (void)ignored;
            // Goes back to check running_; records waiting in the socket are still there for the
            // next poll.
            continue;
        }
        // Reads until the socket is empty, so a burst of records needs only one wake-up.
        for (;;) {
            std::string error;
            auto result = receiveRecord(socket, record, &error);
            if (result == IoResult::wouldBlock)
                break;
            if (result != IoResult::ok) {
                if (result == IoResult::failed)
                    std::fprintf(stderr, "%s: dropping the camera service connection: %s\n", name_.c_str(),
                                 error.c_str());
                return;
            }
            auto decoded = decode(record.bytes(), record.fds.size());
            if (!decoded.message) {
                std::fprintf(stderr, "%s: malformed record from the camera service: %s\n", name_.c_str(),
                             decoded.error.c_str());
                return;
            }
            // The tables are updated first, so received() already finds the buffers a record
            // announced.
            handleCommon(*decoded.message, record.fds);
            received(*decoded.message);
        }
    }
}

void ServiceLink::dropConnection()
{
    {
        std::lock_guard lock(sendMutex_);
        // The socket goes before the waiters are ended below: a call() that registers afterwards
        // fails in send() instead of waiting for a reply that cannot come.
        socket_.reset();
        ownBuffers_.connectionLost(); // nobody across the old connection can still be reading
    }
    {
        std::lock_guard lock(stateMutex_);
        connected_ = false;
    }
    stateChanged_.notify_all();
    {
        std::lock_guard lock(serviceMutex_);
        serviceBuffers_.clear();
        serviceIdByMemory_.clear();
    }
    {
        std::lock_guard lock(callMutex_);
        // Marked done without a reply, these calls return empty at once. Each caller shares
        // ownership of its waiter, so clearing the table does not free it under them.
        for (auto& [id, waiter] : waiters_)
            waiter->done = true;
        waiters_.clear();
    }
    callDone_.notify_all();
    disconnected();
}

// The caller holds sendMutex_. False means the record did not go; the connection itself is left as
// it is.
bool ServiceLink::sendLocked(const Message& message, int fd, bool droppable)
{
    if (!socket_)
        return false;
    auto encoded = encode(message);
    if (!encoded.ok()) {
        // The service would drop the connection for it; refuse it here instead.
        std::fprintf(stderr, "%s: not sending a record the camera service would refuse: %s\n", name_.c_str(),
                     encoded.error.c_str());
        return false;
    }
    if ((fd >= 0 ? 1u : 0u) != fdCount(message)) {
        std::fprintf(stderr, "%s: not sending %s with %d file descriptors\n", name_.c_str(), messageName(message),
                     fd >= 0 ? 1 : 0);
        return false;
    }
    const auto& bytes = encoded.bytes;
    int fds[] = {fd};
    std::span<const int> descriptors = fd >= 0 ? std::span<const int>(fds) : std::span<const int>();
    // A droppable record gives up at the first full socket. Others retry in steps of up to 50 ms,
    // at most 40 of them before 2000 is reached, and other senders wait on the mutex meanwhile.
    for (int waited = 0;;) {
        auto result = sendRecord(socket_.get(), bytes, descriptors, false);
        if (result == IoResult::ok)
            return true;
        if (result != IoResult::wouldBlock || droppable || waited >= kSendWaitMs)
            return false;
        pollfd wait{socket_.get(), POLLOUT, 0};
        poll(&wait, 1, 50);
        waited += 50;
    }
}

bool ServiceLink::send(const Message& message, bool droppable)
{
    std::lock_guard lock(sendMutex_);
    return sendLocked(message, -1, droppable);
}

std::optional<Reply> ServiceLink::call(Message message, uint32_t& requestId)
{
    requestId = nextRequestId();
    // Writes the id into whichever message type has a requestId field; other types pass unchanged.
    std::visit(
        [&](auto& m) {
            if constexpr (requires { m.requestId; })
                m.requestId = requestId;
        },
        message);
    // Registered before sending, because the reply can arrive on the link's thread before send()
    // returns.
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(callMutex_);
        waiters_[requestId] = waiter;
    }
    if (!send(message)) {
        std::lock_guard lock(callMutex_);
        waiters_.erase(requestId);
        return std::nullopt;
    }
    std::unique_lock lock(callMutex_);
    // One condition variable serves all calls, so each checks its own waiter. After a timeout the
    // reply is empty, and erasing the waiter makes a late reply go unheard.
    callDone_.wait_for(lock, kCallTimeout, [&] { return waiter->done; });
    waiters_.erase(requestId);
    return waiter->reply;
}

// Does not lock: OwnBuffers calls it while sendMutex_ is already held, and locking again would
// deadlock.
OwnBuffers::SendRecord ServiceLink::recordSender()
{
    return [this](const Message& message, int fd) { return sendLocked(message, fd, false); };
}

// Called with sendMutex_ held and takes serviceMutex_ inside it, so code holding serviceMutex_
// must not go on to take sendMutex_.
std::optional<BufferRef> ServiceLink::prepareBuffer(const std::shared_ptr<media::PixelBuffer>& buffer)
{
    const auto& memory = buffer->memory();
    if (!memory->isWritable()) {
        // Received from another process: name it by the service's id.
        std::lock_guard lock(serviceMutex_);
        auto found = serviceIdByMemory_.find(memory->id());
        if (found == serviceIdByMemory_.end())
            return std::nullopt;
        return BufferRef{BufferOrigin::service, found->second};
    }
    if (!socket_)
        return std::nullopt;
    return ownBuffers_.prepare(buffer, recordSender());
}

bool ServiceLink::sendFrame(const std::shared_ptr<media::PixelBuffer>& buffer,
                            const std::function<Message(const BufferRef&)>& makeRecord, bool droppable)
{
    // One lock covers preparing and sending, so a buffer's registration precedes the record that
    // names it, and its send count cannot change in between.
    std::lock_guard lock(sendMutex_);
    auto ref = prepareBuffer(buffer);
    if (!ref)
        return false;
    if (sendLocked(makeRecord(*ref), -1, droppable))
        return true;
    // Only this process's own buffers were counted and pinned; one named by the service's id has
    // nothing to undo.
    if (ref->origin == BufferOrigin::sender)
        ownBuffers_.sendFailed(buffer);
    return false;
}

std::shared_ptr<media::PixelBuffer> ServiceLink::wrapFrame(const FrameInfo& frame)
{
    std::shared_ptr<media::SharedMemory> memory;
    media::PixelBufferLayout layout;
    {
        std::lock_guard lock(serviceMutex_);
        auto found = serviceBuffers_.find(frame.serviceBufferId);
        if (found == serviceBuffers_.end())
            return nullptr;
        // The copied pointer keeps the memory alive even if the service withdraws the buffer right
        // after the lock is released.
        memory = found->second.memory;
        layout = found->second.layout;
    }
    // The frame must match the layout its buffer was announced with, or its pixels would be read
    // with the wrong strides and size.
    if (frame.sample.pixelFormat != layout.pixelFormat || frame.sample.width != layout.width
        || frame.sample.height != layout.height)
        return nullptr;
    // Releasing the frame is tied to the last reference to its pixels.
    uint64_t token = frame.token;
    uint64_t generation = generation_.load();
    // A shared_ptr runs its deleter even when it holds null, so this one serves purely as an
    // end-of-use signal. A frame received in generation 3 and dropped in generation 4 sends
    // nothing, as its token belongs to the old connection. The mutex keeps the link from being
    // destroyed during the send.
    auto holder = std::shared_ptr<void>(nullptr, [alive = alive_, token, generation](void*) {
        std::lock_guard lock(alive->mutex);
        if (alive->link && alive->link->generation_.load() == generation)
            alive->link->send(ReleaseFrame{token});
    });
    return media::PixelBuffer::wrap(std::move(memory), std::move(layout), std::move(holder));
}

void ServiceLink::handleCommon(Message& message, std::vector<media::UniqueFd>& fds)
{
    if (auto* announced = std::get_if<protocol::ServiceBuffer>(&message)) {
        // The layout is worked out here from format and size, and its data size is what the
        // received memory is adopted with.
        auto layout = media::PixelBufferLayout::make(announced->pixelFormat, announced->width, announced->height);
        std::string error;
        auto memory = layout ? media::SharedMemory::adopt(std::move(fds.front()), layout->dataSize, &error) : nullptr;
        if (!memory) {
            std::fprintf(stderr, "%s: refusing a buffer from the camera service: %s\n", name_.c_str(),
                         layout ? error.c_str() : "bad layout");
            return;
        }
        std::lock_guard lock(serviceMutex_);
        // The two tables change together: one finds memory for incoming frames, the other finds
        // the service's id when such a buffer is sent back.
        serviceIdByMemory_[memory->id()] = announced->serviceBufferId;
        serviceBuffers_[announced->serviceBufferId] = {std::move(memory), std::move(*layout)};
    } else if (auto* gone = std::get_if<ServiceBufferGone>(&message)) {
        std::lock_guard lock(serviceMutex_);
        auto found = serviceBuffers_.find(gone->serviceBufferId);
        if (found != serviceBuffers_.end()) {
            // The reverse entry goes first, since its key is read from the entry erased next.
            serviceIdByMemory_.erase(found->second.memory->id());
            serviceBuffers_.erase(found);
        }
    } else if (auto* idle = std::get_if<BufferIdle>(&message)) {
        // Declared before the lock guard, so it is destroyed after it, and freeing the buffer does
        // not happen under sendMutex_.
        std::shared_ptr<media::PixelBuffer> unpinned; // released outside the lock
        std::lock_guard lock(sendMutex_);
        unpinned = ownBuffers_.idle(idle->bufferId, idle->sendsProcessed);
    } else if (auto* reply = std::get_if<Reply>(&message)) {
        std::lock_guard lock(callMutex_);
        auto found = waiters_.find(reply->requestId);
        // A reply whose call has already timed out finds no waiter and is dropped.
        if (found != waiters_.end()) {
            found->second->reply = *reply;
            found->second->done = true;
            callDone_.notify_all();
        }
    }
}

} // namespace camera
