// PixelBufferPool: recycles pixel buffers of one size and pixel format.
//
//   auto pool = PixelBufferPool::create(kPixelFormatBGRA, 1280, 720);
//   auto [status, buffer] = pool->createPixelBuffer({.allocationThreshold = 5});
//
// A buffer returns to the pool when its last reference goes away (the camera
// service keeps a reference while another process still reads it). With an
// allocation threshold, a request that would need more buffers in use than the
// threshold fails with wouldExceedAllocationThreshold instead of growing the
// pool. The pool may be destroyed while buffers are out; they are then freed.
#pragma once

#include "platform/media/PixelBuffer.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace media {

struct PoolAuxAttributes {
    std::optional<uint32_t> allocationThreshold;
};

struct PooledBuffer {
    BufferStatus status = BufferStatus::success;
    std::shared_ptr<PixelBuffer> buffer;
};

class PixelBufferPool {
public:
    static std::unique_ptr<PixelBufferPool> create(uint32_t pixelFormat, uint32_t width, uint32_t height);
    ~PixelBufferPool();

    PooledBuffer createPixelBuffer(const PoolAuxAttributes& attributes = {});

    uint32_t pixelFormat() const { return layout_.pixelFormat; }
    uint32_t width() const { return layout_.width; }
    uint32_t height() const { return layout_.height; }
    // Buffers handed out and not yet returned.
    size_t buffersInUse() const;
    // Buffers ever allocated and still owned (in use or waiting for reuse).
    size_t buffersAllocated() const;

private:
    struct State;
    struct Recycler;
    PixelBufferPool(PixelBufferLayout layout, std::shared_ptr<State> state);

    PixelBufferLayout layout_;
    std::shared_ptr<State> state_;
};

} // namespace media
