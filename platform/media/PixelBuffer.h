// Pixel buffers in shared memory, so that pictures cross processes without
// copying.
//
//   auto buffer = PixelBuffer::create(kPixelFormatBGRA, 1280, 720);
//   buffer->lock(LockFlags::readWrite);
//   uint8_t* row = buffer->baseAddressOfPlane(0) + y * buffer->bytesPerRowOfPlane(0);
//   buffer->unlock(LockFlags::readWrite);
//
// Base addresses are only handed out while the buffer is locked. Buffers
// received from another process are read-only: a read-write lock on them fails.
// The plane layout is a pure function of (pixel format, width, height), so
// both ends of a connection agree on it without sending it.
#pragma once

#include "platform/media/SharedMemory.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace media {

enum class BufferStatus : int32_t {
    success = 0,
    invalidArgument = -1,
    unsupportedPixelFormat = -2,
    allocationFailed = -3,
    wouldExceedAllocationThreshold = -4,
    notLocked = -5,
    readOnly = -6,
};

const char* bufferStatusText(BufferStatus status);

enum class LockFlags { readWrite, readOnly };

struct PlaneLayout {
    size_t offset = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerRow = 0;

    friend bool operator==(const PlaneLayout&, const PlaneLayout&) = default;
};

struct PixelBufferLayout {
    uint32_t pixelFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<PlaneLayout> planes;
    size_t dataSize = 0;

    static constexpr uint32_t kMaxDimension = 8192;
    // BGRA: one plane; '420v' and '420f': a luma plane and a half-size
    // interleaved chroma plane. Rows are 64-byte aligned. Empty for an
    // unknown pixel format or a size outside 1...kMaxDimension.
    static std::optional<PixelBufferLayout> make(uint32_t pixelFormat, uint32_t width, uint32_t height);

    friend bool operator==(const PixelBufferLayout&, const PixelBufferLayout&) = default;
};

class PixelBuffer {
public:
    static std::shared_ptr<PixelBuffer> create(uint32_t pixelFormat, uint32_t width, uint32_t height,
                                               BufferStatus* status = nullptr);
    static std::unique_ptr<PixelBuffer> make(uint32_t pixelFormat, uint32_t width, uint32_t height,
                                             BufferStatus* status = nullptr);
    // A view of memory that already holds a picture of this layout. `holder`
    // is kept alive as long as the view: the camera service uses it to learn
    // when a received frame is no longer in use.
    static std::shared_ptr<PixelBuffer> wrap(std::shared_ptr<SharedMemory> memory, PixelBufferLayout layout,
                                             std::shared_ptr<void> holder = {});

    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    uint32_t width() const { return layout_.width; }
    uint32_t height() const { return layout_.height; }
    uint32_t pixelFormat() const { return layout_.pixelFormat; }
    const PixelBufferLayout& layout() const { return layout_; }
    size_t planeCount() const { return layout_.planes.size(); }
    uint32_t widthOfPlane(size_t plane) const;
    uint32_t heightOfPlane(size_t plane) const;
    uint32_t bytesPerRowOfPlane(size_t plane) const;
    size_t dataSize() const { return layout_.dataSize; }
    bool isWritable() const { return memory_->isWritable(); }

    BufferStatus lock(LockFlags flags);
    BufferStatus unlock(LockFlags flags);
    bool isLocked() const { return lockCount_.load() > 0; }
    // Null unless locked.
    uint8_t* baseAddressOfPlane(size_t plane) const;
    uint8_t* baseAddress() const { return baseAddressOfPlane(0); }
    uint32_t bytesPerRow() const { return bytesPerRowOfPlane(0); }

    const std::shared_ptr<SharedMemory>& memory() const { return memory_; }

private:
    PixelBuffer(std::shared_ptr<SharedMemory> memory, PixelBufferLayout layout, std::shared_ptr<void> holder);
    friend class PixelBufferPool;

    std::shared_ptr<SharedMemory> memory_;
    PixelBufferLayout layout_;
    std::shared_ptr<void> holder_;
    std::atomic<int> lockCount_{0};
    std::atomic<int> writeLockCount_{0};
};

} // namespace media
