// The link library's table of shared buffers: what it registers, unregisters
// and keeps pinned, seen through the records it sends.
#include "platform/camera/link/OwnBuffers.h"
#include "platform/camera/protocol/BufferLimits.h"
#include "platform/media/FourCC.h"
#include "platform/media/PixelBufferPool.h"

#include <gtest/gtest.h>

#include <map>

namespace camera {
namespace {

using namespace camera::protocol;

// Records what the table sends, per buffer id.
struct Records {
    std::map<uint64_t, int> registered;
    std::map<uint64_t, int> unregistered;

    OwnBuffers::SendRecord sender()
    {
        return [this](const Message& message, int) {
            if (auto* r = std::get_if<RegisterBuffer>(&message))
                ++registered[r->bufferId];
            if (auto* u = std::get_if<UnregisterBuffer>(&message))
                ++unregistered[u->bufferId];
            return true;
        };
    }
};

// A pool per buffer, as a producer that changes size on every frame has:
// each buffer is freed once its send is done with, and a buffer first shared
// among hundreds of freed ones is recorded like any other.
TEST(OwnBuffers, BuffersOfFreedPoolsAreUnregisteredAndEachIsRegisteredOnce)
{
    OwnBuffers table;
    Records records;
    for (uint32_t i = 0; i < 300; ++i) {
        auto pool = media::PixelBufferPool::create(media::kPixelFormatBGRA, 16 + i % 2, 16);
        auto buffer = pool->createPixelBuffer().buffer;
        const uint64_t id = buffer->memory()->id();
        ASSERT_TRUE(table.prepare(buffer, records.sender())) << i;
        ASSERT_TRUE(table.prepare(buffer, records.sender())) << i;
        EXPECT_EQ(records.registered[id], 1) << "buffer " << i << " registered again";
        table.idle(id, 2);
        buffer.reset();
        pool.reset();
        table.flushReleased(records.sender());
        EXPECT_EQ(records.unregistered[id], 1) << i;
        EXPECT_EQ(table.registeredCount(), 0u) << i;
    }
}

TEST(OwnBuffers, NoMoreThanTheLimitAreSharedAtOnce)
{
    OwnBuffers table;
    Records records;
    auto pool = media::PixelBufferPool::create(media::kPixelFormatBGRA, 16, 16);
    std::vector<std::shared_ptr<media::PixelBuffer>> live;
    for (size_t i = 0; i < kMaxRegisteredBuffers; ++i) {
        live.push_back(pool->createPixelBuffer().buffer);
        ASSERT_TRUE(table.prepare(live.back(), records.sender()));
    }
    auto oneMore = pool->createPixelBuffer().buffer;
    EXPECT_FALSE(table.prepare(oneMore, records.sender()));
    EXPECT_EQ(records.registered.size(), kMaxRegisteredBuffers);
    // Once one of them is freed, there is room again.
    table.idle(live.front()->memory()->id(), 1);
    live.erase(live.begin());
    pool.reset();
    EXPECT_TRUE(table.prepare(oneMore, records.sender()));
}

// A pin lasts while a send may still be read: until the service has dealt
// with every send that left, and not for a send that never left.
TEST(OwnBuffers, ASendThatNeverLeftDoesNotKeepItsBufferPinned)
{
    OwnBuffers table;
    Records records;
    auto pool = media::PixelBufferPool::create(media::kPixelFormatBGRA, 16, 16);
    auto buffer = pool->createPixelBuffer().buffer;
    const uint64_t id = buffer->memory()->id();
    std::weak_ptr<media::PixelBuffer> watched = buffer;

    ASSERT_TRUE(table.prepare(buffer, records.sender()));
    ASSERT_TRUE(table.prepare(buffer, records.sender()));
    buffer.reset();
    EXPECT_FALSE(table.idle(id, 1)) << "the second send is still on its way";
    EXPECT_EQ(pool->buffersInUse(), 1u);
    table.sendFailed(watched.lock());
    EXPECT_EQ(pool->buffersInUse(), 0u) << "the failed send unpinned it";
}

} // namespace
} // namespace camera
