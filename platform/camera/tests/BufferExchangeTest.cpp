// How pixel buffers are registered, held and given back between the service
// and its peers, end to end: the real daemon, the test extension, and
// clients in this process or speaking the protocol on a raw socket.
#include "platform/camera/client/BufferQueue.h"
#include "platform/camera/client/HardwareConnection.h"
#include "platform/camera/common/Paths.h"
#include "platform/camera/protocol/Messages.h"
#include "platform/camera/protocol/Socket.h"
#include "platform/camera/tests/ServiceFixture.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/SampleBuffer.h"

#include <gmock/gmock.h>

#include <csignal>
#include <filesystem>
#include <poll.h>
#include <thread>

namespace camera::testing {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace camera::hardware;
using namespace std::chrono_literals;

namespace {

int openDescriptors(pid_t pid)
{
    int count = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored))
        ++count;
    return count;
}

struct TestDevice {
    ObjectID device = 0;
    ObjectID source = 0;
    ObjectID sink = 0;
};

TestDevice findTestDevice(HardwareConnection& connection)
{
    TestDevice found;
    ObjectID streams[2] = {};
    uint32_t used = 0;
    EXPECT_EQ(connection.getPropertyData(kSystemObject, {kPropertyDevices}, 4, used, &found.device), Status::noError);
    EXPECT_EQ(connection.getPropertyData(found.device, {kPropertyStreams}, 8, used, streams), Status::noError);
    found.source = streams[0];
    found.sink = streams[1];
    return found;
}

std::shared_ptr<media::SampleBuffer> sampleOf(const std::shared_ptr<media::PixelBuffer>& buffer)
{
    return media::SampleBuffer::create(buffer, media::VideoFormatDescription::forImageBuffer(*buffer),
                                       {media::Time::make(1, 30), media::hostTimeNow(), media::Time::invalid()})
        .sample;
}

} // namespace

class BufferExchange : public CameraServiceTest {};

// The test extension makes a new pool on every format change, as Tirnelo
// does; the buffers of each old pool must leave the service with it.
TEST_F(BufferExchange, FormatSwitchesLeaveNoBuffersOfFreedPoolsRegistered)
{
    startService();
    startExtension({"HALVIO_TEST_EXTENSION_FPS=60"});
    ASSERT_TRUE(eventually([&] { return deviceListed(); }));
    spawnClient({"stats", "Test Camera", "--seconds", "60"});
    ASSERT_TRUE(eventually([&] { return readers() == 1; }));
    auto connection = HardwareConnection::create("format-switcher");
    ASSERT_TRUE(connection->waitUntilConnected(2000));
    auto test = findTestDevice(*connection);
    std::this_thread::sleep_for(300ms);
    const pid_t service = serviceProcess().pid();
    const int before = openDescriptors(service);

    // BGRA and NV12 at 320x240, a few frames from each pool.
    for (int32_t i = 1; i <= 60; ++i) {
        int32_t index = i % 2;
        ASSERT_EQ(connection->setPropertyData(test.source, {kPropertyActiveFormatIndex}, sizeof index, &index),
                  Status::noError);
        std::this_thread::sleep_for(40ms);
    }
    // What stays registered is the current pool: at most its allocation threshold.
    EXPECT_TRUE(eventually([&] { return openDescriptors(service) <= before + 5; }, 5s))
        << openDescriptors(service) << " descriptors, " << before << " before";
    EXPECT_THAT(serviceProcess().standardError(), Not(HasSubstr("disconnecting")));
    EXPECT_EQ(readers(), 1);
}

// Every send that reaches the service is counted back, accepted or not, so
// the sender's pool gets the buffer back.
TEST_F(BufferExchange, ARefusedSendStillHandsTheBufferBack)
{
    startService();
    using namespace camera::protocol;
    SampleInfo sample;
    sample.pixelFormat = media::kPixelFormatBGRA;
    sample.width = 320;
    sample.height = 240;
    struct Case {
        const char* name;
        Role role;
        Message refused;
    } cases[] = {
        {"a sink frame for a stream that does not exist", Role::client,
         EnqueueSinkFrame{999, {BufferOrigin::sender, 1}, sample, 1}},
        {"a frame on a stream the extension does not have", Role::extension,
         SendFrame{42, {BufferOrigin::sender, 1}, sample, 0, 0}},
    };
    for (const auto& c : cases) {
        auto socket = connectToService(socketPath(runtime_));
        ASSERT_EQ(sendRecord(socket.get(), encodeUnchecked(Hello{kProtocolVersion, c.role, "refused"}), {}, true), IoResult::ok);
        auto memory = media::SharedMemory::create(320 * 240 * 4);
        int fds[] = {memory->fd()};
        ASSERT_EQ(sendRecord(socket.get(), encodeUnchecked(RegisterBuffer{1, media::kPixelFormatBGRA, 320, 240}), fds, true),
                  IoResult::ok);
        ASSERT_EQ(sendRecord(socket.get(), encodeUnchecked(c.refused), {}, true), IoResult::ok);

        std::optional<BufferIdle> idle;
        for (int i = 0; i < 30 && !idle; ++i) {
            pollfd wait{socket.get(), POLLIN, 0};
            ReceivedRecord record;
            if (poll(&wait, 1, 100) <= 0 || receiveRecord(socket.get(), record) != IoResult::ok)
                continue;
            auto decoded = decode(record.bytes(), record.fds.size());
            if (decoded.message && std::holds_alternative<BufferIdle>(*decoded.message))
                idle = std::get<BufferIdle>(*decoded.message);
        }
        ASSERT_TRUE(idle) << c.name;
        EXPECT_EQ(idle->bufferId, 1u) << c.name;
        EXPECT_EQ(idle->sendsProcessed, 1u) << c.name;
    }
}

// A producer whose extension dies is told its stream has gone: it stops
// sending into nothing, and starts again by itself when the stream is back.
TEST_F(BufferExchange, AProducerIsToldItsStreamWentAndResumesWhenItComesBack)
{
    startService({"--auto-approve"});
    auto activated = service({"activate", makeBundle("com.example.crashy", "1.0")});
    ASSERT_EQ(activated.exitStatus, 0) << activated.errors;
    ASSERT_TRUE(eventually([&] { return deviceListed(); }));
    auto producer = HardwareConnection::create("producer");
    ASSERT_TRUE(producer->waitUntilConnected(2000));
    auto test = findTestDevice(*producer);
    std::shared_ptr<BufferQueue> queue;
    ASSERT_EQ(producer->copyBufferQueue(test.sink, {}, queue), Status::noError);
    ASSERT_EQ(producer->startStream(test.device, test.sink), Status::noError);
    auto pool = media::PixelBufferPool::create(media::kPixelFormatBGRA, 320, 240);
    ASSERT_TRUE(eventually([&] { return queue->enqueue(sampleOf(pool->createPixelBuffer().buffer)); }));

    std::string pid = extensionPid(serviceProcess().standardError());
    ASSERT_FALSE(pid.empty());
    kill(std::stoi(pid), SIGKILL);
    ASSERT_TRUE(eventually([&] { return !producer->isStreamStarted(test.sink); }, 3s));
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(queue->enqueue(sampleOf(pool->createPixelBuffer().buffer)));
    EXPECT_LE(pool->buffersAllocated(), 2u) << "frames that go nowhere pin no buffers";

    // Restarted after its back-off; the stream starts again for the producer.
    EXPECT_TRUE(eventually([&] { return producer->isStreamStarted(test.sink); }));
    EXPECT_TRUE(eventually([&] { return queue->enqueue(sampleOf(pool->createPixelBuffer().buffer)); }));
    EXPECT_TRUE(eventually([&] { return client({"get", "Test Camera", "cons"}).output != "0\n"; }));
    EXPECT_THAT(serviceProcess().standardError(), Not(HasSubstr("refused a sink frame")));
}

} // namespace camera::testing
