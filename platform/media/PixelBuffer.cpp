/*
 * Computes how the planes of an image lie in one block of shared memory, and hands out access to
 * that block under counted locks. A layout is made first, its dataSize fixes how much memory is
 * created or demanded, and its offsets later turn a plane index into an address. The locks are
 * counters, not mutual exclusion: several holders may be in at once, and a plane's address is
 * given only while the count is above zero.
 */
#include "platform/media/PixelBuffer.h"

#include "platform/media/FourCC.h"

namespace media {

namespace {

constexpr uint32_t kRowAlignment = 64;

uint32_t alignedRow(uint64_t bytes)
{
    // Rounds up to a multiple of 64: a BGRA row 100 pixels wide takes 400 bytes and becomes 448.
    // The sum is done in 64 bits and narrowed last.
    return static_cast<uint32_t>((bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment);
}

} // namespace

const char* bufferStatusText(BufferStatus status)
{
    switch (status) {
    case BufferStatus::success:
        return "success";
    case BufferStatus::invalidArgument:
        return "invalid argument";
    case BufferStatus::unsupportedPixelFormat:
        return "unsupported pixel format";
    case BufferStatus::allocationFailed:
        return "allocation failed";
    case BufferStatus::wouldExceedAllocationThreshold:
        return "would exceed the pool's allocation threshold";
    case BufferStatus::notLocked:
        return "buffer is not locked";
    case BufferStatus::readOnly:
        return "buffer is read-only";
    }
    return "unknown status";
}

std::optional<PixelBufferLayout> PixelBufferLayout::make(uint32_t pixelFormat, uint32_t width, uint32_t height)
{
    // Bounding both sides before any arithmetic keeps the row and size calculations below in
    // range.
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension)
        return std::nullopt;
    PixelBufferLayout layout;
    layout.pixelFormat = pixelFormat;
    layout.width = width;
    layout.height = height;
    if (pixelFormat == kPixelFormatBGRA) {
        PlaneLayout plane{0, width, height, alignedRow(uint64_t{width} * 4)};
        layout.planes.push_back(plane);
        layout.dataSize = size_t{plane.bytesPerRow} * height;
    } else if (pixelFormat == kPixelFormat420v || pixelFormat == kPixelFormat420f) {
        // Both 4:2:0 formats share this layout, as they differ only in the range of their sample
        // values.
        PlaneLayout luma{0, width, height, alignedRow(width)};
        // Halves are rounded up so that an odd last column or row still has chroma. A 5x3 image
        // gets 3x2 chroma: luma takes 3 rows of 64 bytes, chroma starts at 192 with 2 rows of 64,
        // and dataSize is 320.
        uint32_t chromaWidth = (width + 1) / 2;
        uint32_t chromaHeight = (height + 1) / 2;
        // Two bytes per chroma sample, one Cb and one Cr.
        PlaneLayout chroma{size_t{luma.bytesPerRow} * height, chromaWidth, chromaHeight,
                           alignedRow(uint64_t{chromaWidth} * 2)};
        layout.planes = {luma, chroma};
        layout.dataSize = chroma.offset + size_t{chroma.bytesPerRow} * chromaHeight;
    } else {
        return std::nullopt;
    }
    return layout;
}

PixelBuffer::PixelBuffer(std::shared_ptr<SharedMemory> memory, PixelBufferLayout layout, std::shared_ptr<void> holder)
    : memory_(std::move(memory)), layout_(std::move(layout)), holder_(std::move(holder))
{
}

std::unique_ptr<PixelBuffer> PixelBuffer::make(uint32_t pixelFormat, uint32_t width, uint32_t height,
                                               BufferStatus* status)
{
    auto setStatus = [status](BufferStatus value) {
        if (status)
            *status = value;
    };
    auto layout = PixelBufferLayout::make(pixelFormat, width, height);
    if (!layout) {
        // The failed layout doesn't say why it failed. Trying the format at 1x1 tells the causes
        // apart: BGRA at width 0 is an invalid argument, whereas an unknown format is unsupported
        // at any size.
        bool knownFormat = PixelBufferLayout::make(pixelFormat, 1, 1).has_value();
        setStatus(knownFormat ? BufferStatus::invalidArgument : BufferStatus::unsupportedPixelFormat);
        return nullptr;
    }
    auto memory = SharedMemory::create(layout->dataSize);
    if (!memory) {
        setStatus(BufferStatus::allocationFailed);
        return nullptr;
    }
    setStatus(BufferStatus::success);
    return std::unique_ptr<PixelBuffer>(new PixelBuffer(std::move(memory), std::move(*layout), {}));
}

std::shared_ptr<PixelBuffer> PixelBuffer::create(uint32_t pixelFormat, uint32_t width, uint32_t height,
                                                 BufferStatus* status)
{
    return make(pixelFormat, width, height, status);
}

std::shared_ptr<PixelBuffer> PixelBuffer::wrap(std::shared_ptr<SharedMemory> memory, PixelBufferLayout layout,
                                               std::shared_ptr<void> holder)
{
    // Memory larger than the layout is accepted. Only dataSize is compared, so the plane offsets
    // and rows must lie within it, as PixelBufferLayout::make arranges them.
    if (!memory || memory->size() < layout.dataSize)
        return nullptr;
    return std::shared_ptr<PixelBuffer>(new PixelBuffer(std::move(memory), std::move(layout), std::move(holder)));
}

uint32_t PixelBuffer::widthOfPlane(size_t plane) const
{
    // An index past the last plane reads as 0, as it does for the height and row size.
    return plane < layout_.planes.size() ? layout_.planes[plane].width : 0;
}

uint32_t PixelBuffer::heightOfPlane(size_t plane) const
{
    return plane < layout_.planes.size() ? layout_.planes[plane].height : 0;
}

uint32_t PixelBuffer::bytesPerRowOfPlane(size_t plane) const
{
    return plane < layout_.planes.size() ? layout_.planes[plane].bytesPerRow : 0;
}

BufferStatus PixelBuffer::lock(LockFlags flags)
{
    // A readWrite lock counts in both counters, so lockCount_ covers every kind of lock. Read-only
    // memory is refused before either counter changes.
    if (flags == LockFlags::readWrite) {
        if (!memory_->isWritable())
            return BufferStatus::readOnly;
        writeLockCount_.fetch_add(1);
    }
    lockCount_.fetch_add(1);
    return BufferStatus::success;
}

// The flags must match those given to lock, because they choose which counter is checked and
// lowered.
BufferStatus PixelBuffer::unlock(LockFlags flags)
{
    std::atomic<int>& counter = flags == LockFlags::readWrite ? writeLockCount_ : lockCount_;
    int current = counter.load();
    // A plain decrement could take the counter below zero when two threads unlock at once. A
    // failed exchange reloads current, so the test for zero is repeated on the fresh value.
    do {
        if (current <= 0)
            return BufferStatus::notLocked;
    } while (!counter.compare_exchange_weak(current, current - 1));
    // Gives back the second count that a readWrite lock took: after one such lock and unlock, both
    // counters are 0 again.
    if (flags == LockFlags::readWrite)
        lockCount_.fetch_sub(1);
    return BufferStatus::success;
}

uint8_t* PixelBuffer::baseAddressOfPlane(size_t plane) const
{
    if (lockCount_.load() <= 0 || plane >= layout_.planes.size())
        return nullptr;
    return memory_->data() + layout_.planes[plane].offset;
}

} // namespace media
