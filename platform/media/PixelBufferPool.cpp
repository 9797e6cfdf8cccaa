/*
 * Hands out pixel buffers of one layout and takes them back for reuse. The count in use and the
 * idle buffers live in a shared State guarded by its mutex. Each buffer handed out carries a
 * deleter with only a weak reference to State, so dropping its last reference puts it back among
 * the idle ones, or frees it once the pool is gone.
 */
#include "platform/media/PixelBufferPool.h"

#include <mutex>
#include <vector>

namespace media {

struct PixelBufferPool::State {
    std::mutex mutex;
    std::vector<std::unique_ptr<PixelBuffer>> free;
    size_t inUse = 0;
};

// Returns a buffer to its pool, or frees it when the pool is gone.
struct PixelBufferPool::Recycler {
    std::weak_ptr<State> pool;
    void operator()(PixelBuffer* buffer) const;
};

PixelBufferPool::PixelBufferPool(PixelBufferLayout layout, std::shared_ptr<State> state)
    : layout_(std::move(layout)), state_(std::move(state))
{
}

PixelBufferPool::~PixelBufferPool() = default;

std::unique_ptr<PixelBufferPool> PixelBufferPool::create(uint32_t pixelFormat, uint32_t width, uint32_t height)
{
    auto layout = PixelBufferLayout::make(pixelFormat, width, height);
    if (!layout)
        return nullptr;
    return std::unique_ptr<PixelBufferPool>(new PixelBufferPool(std::move(*layout), std::make_shared<State>()));
}

PooledBuffer PixelBufferPool::createPixelBuffer(const PoolAuxAttributes& attributes)
{
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(state_->mutex);
        // Idle buffers do not count here: with a threshold of 5, a request passes while 4 are in
        // use and is refused at 5.
        if (attributes.allocationThreshold && state_->inUse >= *attributes.allocationThreshold)
            return {BufferStatus::wouldExceedAllocationThreshold, nullptr};
        if (!state_->free.empty()) {
            buffer = std::move(state_->free.back());
            state_->free.pop_back();
        }
        // Counted before the allocation, which runs outside the mutex, so that concurrent requests
        // cannot together pass the threshold. A failed allocation takes the count back.
        ++state_->inUse;
    }
    if (!buffer) {
        BufferStatus status = BufferStatus::success;
        buffer = PixelBuffer::make(layout_.pixelFormat, layout_.width, layout_.height, &status);
        if (!buffer) {
            std::lock_guard lock(state_->mutex);
            --state_->inUse;
            return {status, nullptr};
        }
    }
    return {BufferStatus::success,
            std::shared_ptr<PixelBuffer>(buffer.release(), Recycler{std::weak_ptr<State>(state_)})};
}

size_t PixelBufferPool::buffersInUse() const
{
    std::lock_guard lock(state_->mutex);
    return state_->inUse;
}

size_t PixelBufferPool::buffersAllocated() const
{
    std::lock_guard lock(state_->mutex);
    return state_->inUse + state_->free.size();
}

void PixelBufferPool::Recycler::operator()(PixelBuffer* buffer) const
{
    std::unique_ptr<PixelBuffer> owned(buffer);
    auto state = pool.lock();
    if (!state)
        return;
    // A buffer comes back unlocked whatever its last user did.
    while (owned->unlock(LockFlags::readWrite) == BufferStatus::success) {
    }
    while (owned->unlock(LockFlags::readOnly) == BufferStatus::success) {
    }
    // Declared after state, so the mutex is unlocked before what may be the last reference to
    // State goes away.
    std::lock_guard lock(state->mutex);
    --state->inUse;
    state->free.push_back(std::move(owned));
}

} // namespace media
