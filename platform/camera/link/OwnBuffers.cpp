/*
 * Tracks for each registered buffer how many sends were issued and how many the service has dealt
 * with, and pins the buffer while the two differ. prepare() registers and counts a send; idle() or
 * sendFailed() evens the counts and lets the pin go. Freed memory comes back through a callback
 * that queues its id and signals an eventfd, until flushReleased() unregisters it.
 */
#include "platform/camera/link/OwnBuffers.h"

#include "platform/camera/protocol/BufferLimits.h"

#include <cstdio>
#include <sys/eventfd.h>
#include <unistd.h>

namespace camera {

using namespace camera::protocol;

OwnBuffers::OwnBuffers() : released_(std::make_shared<Released>())
{
    released_->wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

OwnBuffers::~OwnBuffers() = default;

int OwnBuffers::releasedFd() const
{
    return released_->wake.get();
}

void OwnBuffers::flushReleased(const SendRecord& send)
{
    std::vector<uint64_t> ids;
    {
        // Taking the ids and draining the eventfd under the callback's mutex means no id can be
        // queued with its wake-up already consumed.
        std::lock_guard lock(released_->mutex);
        ids.swap(released_->ids);
        uint64_t drained;
        ssize_t ignored = read(released_->wake.get(), &drained, sizeof drained);
        (void)ignored;
    }
    for (uint64_t id : ids) {
        // Freed buffers are never pinned; one the table no longer has was
        // registered on an earlier connection.
        if (buffers_.erase(id))
            send(UnregisterBuffer{id}, -1);
    }
}

std::optional<BufferRef> OwnBuffers::prepare(const std::shared_ptr<media::PixelBuffer>& buffer,
                                             const SendRecord& send)
{
    const auto& memory = buffer->memory();
    auto found = buffers_.find(memory->id());
    if (found == buffers_.end()) {
        flushReleased(send); // so that the count below is that of live buffers
        if (buffers_.size() >= kMaxRegisteredBuffers) {
            if (!limitReported_)
                std::fprintf(stderr, "camera link: not sharing more buffers: %zu are shared already\n",
                             buffers_.size());
            limitReported_ = true;
            return std::nullopt;
        }
        limitReported_ = false;
        const auto& layout = buffer->layout();
        // The entry is added only after the registration went, so a failed one is tried again at
        // the next prepare().
        if (!send(RegisterBuffer{memory->id(), layout.pixelFormat, layout.width, layout.height}, memory->fd()))
            return std::nullopt;
        found = buffers_.emplace(memory->id(), Entry{}).first;
        // The memory can outlive this object, so the callback holds the shared queue weakly and
        // does nothing once it is gone.
        memory->onRelease([released = std::weak_ptr<Released>(released_)](uint64_t id) {
            auto queue = released.lock();
            if (!queue)
                return;
            std::lock_guard lock(queue->mutex);
            queue->ids.push_back(id);
            uint64_t one = 1;
            ssize_t ignored = write(queue->wake.get(), &one, sizeof one);
            (void)ignored;
        });
    }
    ++found->second.sendsIssued;
    found->second.pin = buffer;
    return BufferRef{BufferOrigin::sender, memory->id()};
}

void OwnBuffers::sendFailed(const std::shared_ptr<media::PixelBuffer>& buffer)
{
    auto found = buffers_.find(buffer->memory()->id());
    if (found == buffers_.end() || found->second.sendsIssued == 0)
        return;
    // With 3 issued and 2 processed, taking one back leaves 2 and 2 and the pin drops; with 1
    // processed it stays for the send still out.
    if (--found->second.sendsIssued == found->second.sendsProcessed)
        found->second.pin.reset();
}

std::shared_ptr<media::PixelBuffer> OwnBuffers::idle(uint64_t bufferId, uint64_t sendsProcessed)
{
    auto found = buffers_.find(bufferId);
    if (found == buffers_.end())
        return nullptr;
    // The count is a running total, not an increment: 4 processed of 5 issued keeps the pin.
    found->second.sendsProcessed = sendsProcessed;
    if (found->second.sendsIssued != sendsProcessed)
        return nullptr; // a later send is still on its way
    // Only the pin leaves; the buffer stays registered for its next send.
    return std::move(found->second.pin);
}

void OwnBuffers::connectionLost()
{
    // Dropping pins may free memory, whose callback takes the mutex below, so the table is cleared
    // before locking. Ids queued by that are then discarded with the rest.
    buffers_.clear();
    std::lock_guard lock(released_->mutex);
    released_->ids.clear();
}

} // namespace camera
