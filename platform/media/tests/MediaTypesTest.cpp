/*
 * Exercises the media types through their public interfaces, from time arithmetic and plane
 * layouts to shared memory, pooling, samples and queues. The buffer tests allocate real memfds and
 * so need a system that supports sealing. Several tests build on state left by their earlier
 * steps, such as the counts of a pool or an open lock, so the order of statements within them
 * matters.
 */
#include "platform/media/FourCC.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/SampleBuffer.h"
#include "platform/media/SimpleQueue.h"
#include "platform/media/Time.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>

using namespace media;

TEST(MediaTime, ConvertScaleRoundsHalfAwayFromZero)
{
    // Equality covers value, timescale and the valid flag. 1/30 s gives 33,333,333 with remainder
    // 10, and twice that is below 30, so it rounds down; 1/2 lies exactly halfway and moves away
    // from zero on either side.
    struct Case {
        Time in;
        int32_t scale;
        Time out;
    } cases[] = {
        {Time::make(1, 30), kNanosecondTimescale, Time::make(33'333'333, kNanosecondTimescale)},
        {Time::make(1, 2), 1, Time::make(1, 1)},
        {Time::make(-1, 2), 1, Time::make(-1, 1)},
        {Time::make(1, 3), 1, Time::make(0, 1)},
        // Host times in nanoseconds must not overflow on the way.
        {Time::make(9'000'000'000'000'000'000, kNanosecondTimescale), 1, Time::make(9'000'000'000, 1)},
        {Time::invalid(), 1000, Time::invalid()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.in.convertScale(c.scale), c.out) << c.in.value << "/" << c.in.timescale;
    EXPECT_TRUE(std::isnan(Time::invalid().seconds()));
    EXPECT_DOUBLE_EQ(Time::make(1, 30).seconds(), 1.0 / 30);
}

TEST(MediaFourCC, RoundTripsAndRejectsBadText)
{
    // The first character lands in the highest byte: 'd' is 0x64 and '#' is 0x23.
    EXPECT_EQ(fourCC("dev#"), 0x64657623u);
    EXPECT_EQ(fourCCString(fourCC("uid ")), "uid ");
    uint32_t code = 0;
    EXPECT_TRUE(parseFourCC("xfrm", code));
    EXPECT_EQ(code, fourCC("xfrm"));
    EXPECT_FALSE(parseFourCC("xfr", code));
    EXPECT_FALSE(parseFourCC("xfrmx", code));
    // Bytes that are not printable characters make the code come out as a decimal number instead.
    EXPECT_EQ(fourCCString(0x01020304), "16909060");
}

TEST(PixelBufferLayout, PlanesForEachFormat)
{
    auto bgra = PixelBufferLayout::make(kPixelFormatBGRA, 1920, 1080);
    ASSERT_TRUE(bgra);
    ASSERT_EQ(bgra->planes.size(), 1u);
    // 1920 pixels of 4 bytes are 7680, already a multiple of 64, so no padding is added.
    EXPECT_EQ(bgra->planes[0].bytesPerRow, 7680u);
    EXPECT_EQ(bgra->dataSize, 7680u * 1080);

    // Odd sizes round the chroma plane up so the last column and row have chroma.
    auto nv12 = PixelBufferLayout::make(kPixelFormat420v, 641, 481);
    ASSERT_TRUE(nv12);
    ASSERT_EQ(nv12->planes.size(), 2u);
    // 641 luma bytes are padded to 704, which is 11 * 64.
    EXPECT_EQ(nv12->planes[0].bytesPerRow, 704u);
    EXPECT_EQ(nv12->planes[1].width, 321u);
    EXPECT_EQ(nv12->planes[1].height, 241u);
    // 321 chroma pairs of 2 bytes need at least 642 bytes per row.
    EXPECT_GE(nv12->planes[1].bytesPerRow, 642u);
    EXPECT_EQ(nv12->planes[1].offset, 704u * 481);
    EXPECT_EQ(nv12->dataSize, nv12->planes[1].offset + size_t{nv12->planes[1].bytesPerRow} * 241);

    EXPECT_FALSE(PixelBufferLayout::make(fourCC("yuvs"), 64, 64));
    EXPECT_FALSE(PixelBufferLayout::make(kPixelFormatBGRA, 0, 64));
    EXPECT_FALSE(PixelBufferLayout::make(kPixelFormatBGRA, 64, PixelBufferLayout::kMaxDimension + 1));
}

TEST(PixelBuffer, BaseAddressOnlyWhileLocked)
{
    BufferStatus status{};
    auto buffer = PixelBuffer::create(kPixelFormat420v, 64, 48, &status);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(status, BufferStatus::success);
    EXPECT_EQ(buffer->baseAddressOfPlane(0), nullptr);
    // Unlocking a buffer that was never locked reports an error and must not upset the lock that
    // follows.
    EXPECT_EQ(buffer->unlock(LockFlags::readOnly), BufferStatus::notLocked);

    ASSERT_EQ(buffer->lock(LockFlags::readWrite), BufferStatus::success);
    uint8_t* luma = buffer->baseAddressOfPlane(0);
    uint8_t* chroma = buffer->baseAddressOfPlane(1);
    ASSERT_NE(luma, nullptr);
    EXPECT_EQ(chroma, luma + buffer->layout().planes[1].offset);
    // A plane index past the end gives null even while the buffer is locked; this format has
    // planes 0 and 1.
    EXPECT_EQ(buffer->baseAddressOfPlane(2), nullptr);
    chroma[0] = 0x80;
    EXPECT_EQ(buffer->unlock(LockFlags::readWrite), BufferStatus::success);
    EXPECT_EQ(buffer->baseAddressOfPlane(0), nullptr);
    EXPECT_EQ(buffer->unlock(LockFlags::readWrite), BufferStatus::notLocked);

    EXPECT_FALSE(PixelBuffer::create(fourCC("yuvs"), 64, 64, &status));
    EXPECT_EQ(status, BufferStatus::unsupportedPixelFormat);
}

TEST(SharedMemory, AdoptedMemoryIsSealedReadOnlyAndSizeChecked)
{
    auto buffer = PixelBuffer::create(kPixelFormatBGRA, 16, 16);
    ASSERT_TRUE(buffer);
    int fd = buffer->memory()->fd();
    // The seals stop anyone, the creator included, from resizing the memory.
    EXPECT_NE(ftruncate(fd, 16), 0);
    EXPECT_NE(ftruncate(fd, static_cast<off_t>(buffer->dataSize() * 2)), 0);

    buffer->lock(LockFlags::readWrite);
    buffer->baseAddress()[5] = 42;
    buffer->unlock(LockFlags::readWrite);

    // adopt() takes ownership of the descriptor it is given, so it gets a duplicate and the buffer
    // keeps its own. Both refer to the same memory, which is why the 42 written above shows up in
    // the view.
    auto adopted = SharedMemory::adopt(UniqueFd(dup(fd)), buffer->dataSize());
    ASSERT_TRUE(adopted);
    EXPECT_FALSE(adopted->isWritable());
    auto view = PixelBuffer::wrap(adopted, buffer->layout());
    ASSERT_TRUE(view);
    // The refused lock leaves nothing to undo, and the read-only lock after it succeeds.
    EXPECT_EQ(view->lock(LockFlags::readWrite), BufferStatus::readOnly);
    ASSERT_EQ(view->lock(LockFlags::readOnly), BufferStatus::success);
    EXPECT_EQ(view->baseAddress()[5], 42);
    view->unlock(LockFlags::readOnly);

    std::string error;
    // Asks for 1088 bytes where the region has 1024; adopt() wants the exact size.
    EXPECT_FALSE(SharedMemory::adopt(UniqueFd(dup(fd)), buffer->dataSize() + 64, &error));
    EXPECT_NE(error.find("expected"), std::string::npos);

    // Unsealed memory could shrink under a reader: refused.
    UniqueFd unsealed(memfd_create("unsealed", MFD_CLOEXEC));
    ASSERT_EQ(ftruncate(unsealed.get(), 4096), 0);
    EXPECT_FALSE(SharedMemory::adopt(std::move(unsealed), 4096, &error));
    EXPECT_NE(error.find("sealed"), std::string::npos);

    UniqueFd pipeEnds[2];
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    pipeEnds[0].reset(ends[0]);
    pipeEnds[1].reset(ends[1]);
    // A pipe is not a regular file, so it is turned down before its seals are looked at.
    EXPECT_FALSE(SharedMemory::adopt(std::move(pipeEnds[0]), 4096, &error));
}

TEST(PixelBufferPool, ThresholdRefusesInsteadOfGrowingAndBuffersAreReused)
{
    auto pool = PixelBufferPool::create(kPixelFormatBGRA, 32, 32);
    ASSERT_TRUE(pool);
    std::vector<std::shared_ptr<PixelBuffer>> held;
    for (int i = 0; i < 5; ++i) {
        auto [status, buffer] = pool->createPixelBuffer({.allocationThreshold = 5});
        ASSERT_EQ(status, BufferStatus::success);
        // The vector keeps the buffer in use; without it, the buffer would go back to the pool at
        // the end of each round.
        held.push_back(buffer);
    }
    // The sixth request finds 5 in use and is refused before anything is allocated, so the total
    // below stays at 5.
    auto [refused, none] = pool->createPixelBuffer({.allocationThreshold = 5});
    EXPECT_EQ(refused, BufferStatus::wouldExceedAllocationThreshold);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(pool->buffersAllocated(), 5u);

    // Without a threshold the pool grows.
    auto extra = pool->createPixelBuffer().buffer;
    ASSERT_TRUE(extra);
    EXPECT_EQ(pool->buffersAllocated(), 6u);
    // Leaves one idle buffer in the pool beside the 5 still held.
    extra.reset();

    // A returned buffer is handed out again, unlocked, rather than allocated anew.
    const SharedMemory* memory = held.back()->memory().get();
    // Left locked on purpose: the pool has to undo the lock when the buffer comes back.
    held.back()->lock(LockFlags::readWrite);
    held.pop_back();
    auto again = pool->createPixelBuffer({.allocationThreshold = 5});
    ASSERT_EQ(again.status, BufferStatus::success);
    // Two buffers are idle now, and the pool takes the one returned last, so this must be the
    // buffer just dropped and not the extra one.
    EXPECT_EQ(again.buffer->memory().get(), memory);
    EXPECT_FALSE(again.buffer->isLocked());
    // 4 held, 1 handed out again and 1 idle.
    EXPECT_EQ(pool->buffersAllocated(), 6u);

    // Buffers may outlive their pool.
    pool.reset();
    // This buffer and those still held find the pool gone when they are released, and are freed
    // instead of being recycled.
    again.buffer->lock(LockFlags::readWrite);
    again.buffer->baseAddress()[0] = 1;
    again.buffer->unlock(LockFlags::readWrite);
}

TEST(SampleBuffer, DescriptionMustMatchImageAndCopiesSharePixels)
{
    auto buffer = PixelBuffer::create(kPixelFormatBGRA, 64, 48);
    auto description = VideoFormatDescription::forImageBuffer(*buffer);
    SampleTimingInfo timing{Time::make(1, 30), Time::make(5, 1), Time::invalid()};
    auto [status, sample] = SampleBuffer::create(buffer, description, timing);
    ASSERT_EQ(status, SampleStatus::success);
    EXPECT_EQ(sample->formatDescription().mediaSubtype(), kPixelFormatBGRA);

    auto retimed = sample->copyWithNewTiming({Time::make(1, 60), Time::make(6, 1), Time::invalid()});
    // Compares pointers: the copy refers to the same buffer, not to equal pixels elsewhere.
    EXPECT_EQ(retimed->imageBuffer(), buffer);
    EXPECT_EQ(retimed->duration(), Time::make(1, 60));
    // Retiming leaves the sample it started from unchanged.
    EXPECT_EQ(sample->presentationTimeStamp(), Time::make(5, 1));

    // Differs from the 64 by 48 buffer in height alone, which is enough for a mismatch.
    auto wrongSize = VideoFormatDescription::create(kPixelFormatBGRA, 64, 64);
    EXPECT_EQ(SampleBuffer::create(buffer, *wrongSize, timing).status, SampleStatus::formatMismatch);
    EXPECT_EQ(SampleBuffer::create(nullptr, description, timing).status, SampleStatus::missingImageBuffer);
    EXPECT_FALSE(VideoFormatDescription::create(kPixelFormatBGRA, 0, 10));
}

TEST(SimpleQueue, EnqueueFailsWhenFull)
{
    SimpleQueue<int> queue(1);
    EXPECT_TRUE(queue.enqueue(1));
    EXPECT_FALSE(queue.enqueue(2));
    EXPECT_EQ(queue.count(), 1u);
    // The refused 2 left no trace; 1 is still at the front.
    EXPECT_EQ(queue.dequeue(), 1);
    EXPECT_EQ(queue.dequeue(), std::nullopt);
    EXPECT_TRUE(queue.enqueue(3));

    // With capacity 0 the queue is full from the start, as a count of 0 already reaches the limit.
    SimpleQueue<int> none(0);
    EXPECT_FALSE(none.enqueue(1));
}
