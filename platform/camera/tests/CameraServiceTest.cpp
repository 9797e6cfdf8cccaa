// The camera service end to end: the real daemon, the test extension and
// camera-client, each a process of its own.
#include "platform/camera/client/BufferQueue.h"
#include "platform/camera/client/ExtensionWatch.h"
#include "platform/camera/client/HardwareConnection.h"
#include "platform/camera/common/Paths.h"
#include "platform/camera/protocol/Messages.h"
#include "platform/camera/protocol/Socket.h"
#include "platform/camera/tests/ServiceFixture.h"
#include "platform/camera/tools/PngFiles.h"
#include "platform/media/PixelBufferPool.h"

#include <gmock/gmock.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>

namespace camera::testing {

using ::testing::HasSubstr;
using testsupport::CameraServiceSession;
using testsupport::processGone;
using ::testing::Not;
using namespace camera::hardware;
using namespace std::chrono_literals;

namespace {

int countFiles(const std::string& directory, const std::string& extension)
{
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ignored))
        count += entry.path().extension() == extension;
    return count;
}

} // namespace

class CameraService : public CameraServiceTest {};

TEST_F(CameraService, RefusesSecondInstanceAndUnsafeRuntimeDirectory)
{
    startService();
    auto second = service({});
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_THAT(second.errors, HasSubstr("already running"));

    stopService();
    chmod(runtime_.c_str(), 0755);
    auto unsafe = service({});
    EXPECT_EQ(unsafe.exitStatus, 1);
    EXPECT_THAT(unsafe.errors, HasSubstr("0700"));
}

TEST_F(CameraService, PropertiesRoundTripAndFormatsAreListed)
{
    startService();
    startExtension();
    ASSERT_TRUE(eventually([&] { return deviceListed(); }));

    auto listed = client({"list"});
    EXPECT_THAT(listed.output, HasSubstr("uid 7C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F"));
    EXPECT_THAT(listed.output, HasSubstr("stream 0"));
    EXPECT_THAT(listed.output, HasSubstr("\"Test.Video\" source"));
    EXPECT_THAT(listed.output, HasSubstr("stream 1"));
    EXPECT_THAT(listed.output, HasSubstr("\"Test.Input\" sink"));
    EXPECT_THAT(listed.output, HasSubstr("format 1: 420v 320x240 30 fps"));
    EXPECT_THAT(listed.output, HasSubstr("format 2: BGRA 1920x1080 30 fps"));

    struct Case {
        std::vector<std::string> arguments;
        int exitStatus;
        std::string output;
    } cases[] = {
        {{"get", "test camera", "lnam"}, 0, "Test Camera\n"},
        {{"get", "7c1d2e3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f", "uid"}, 0, "7C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F\n"},
        {{"get", "Test Camera", "tran"}, 0, "virt\n"},
        {{"get", "Test Camera", "modl"}, 0, "Test Model\n"},
        {{"get", "Test Camera", "lmak"}, 0, "Halvio Test\n"},
        {{"get", "Test Camera", "xfrm"}, 0, "0\n"},
        {{"set", "Test Camera", "xfrm", "6"}, 0, ""},
        {{"get", "Test Camera", "xfrm"}, 0, "6\n"},
        {{"set", "Test Camera", "xfrm", "-1"}, 0, ""},
        {{"get", "Test Camera", "xfrm"}, 0, "-1\n"},
        {{"get", "Test Camera", "fmti", "--stream", "0"}, 0, "0\n"},
        {{"set", "Test Camera", "fmti", "2", "--stream", "0"}, 0, ""},
        {{"get", "Test Camera", "fmti", "--stream", "0"}, 0, "2\n"},
        {{"get", "Test Camera", "fdur", "--stream", "0"}, 0, "1/30\n"},
        {{"get", "Test Camera", "sbqs", "--stream", "1"}, 0, "1\n"},
        {{"get", "Test Camera", "sbsr", "--stream", "1"}, 0, "1\n"},
        // The extension offers no such property; the name is not writable.
        {{"get", "Test Camera", "zzzz"}, 1, ""},
        {{"get", "Test Camera", "xfrm", "--scope", "inpt"}, 1, ""},
        {{"set", "Test Camera", "lnam", "3"}, 1, ""},
        {{"get", "No Such Camera", "lnam"}, 1, ""},
    };
    for (const auto& c : cases) {
        auto result = client(c.arguments);
        std::string call = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << call << result.errors;
        if (c.exitStatus == 0) {
            EXPECT_EQ(result.output, c.output) << call;
        }
    }
}

TEST_F(CameraService, ObjectCallsAnswerWithStatusCodes)
{
    startService();
    startExtension();
    ASSERT_TRUE(eventually([&] { return deviceListed(); }));
    auto connection = HardwareConnection::create("status-test");
    ASSERT_TRUE(connection->waitUntilConnected(2000));

    uint32_t size = 0, used = 0;
    ASSERT_EQ(connection->getPropertyDataSize(kSystemObject, {kPropertyDevices}, size), Status::noError);
    ASSERT_EQ(size, sizeof(ObjectID));
    ObjectID device = 0;
    ASSERT_EQ(connection->getPropertyData(kSystemObject, {kPropertyDevices}, size, used, &device), Status::noError);
    const PropertyAddress transform{media::fourCC("xfrm")};
    int64_t tooWide = 7;
    int32_t value = 5;
    char small[2];

    EXPECT_EQ(connection->getPropertyDataSize(12345, {kPropertyName}, size), Status::badObject);
    EXPECT_EQ(connection->getPropertyDataSize(kSystemObject, {kPropertyName}, size), Status::unknownProperty);
    EXPECT_EQ(connection->setPropertyData(device, transform, sizeof tooWide, &tooWide), Status::badPropertySize);
    EXPECT_EQ(connection->getPropertyData(device, {kPropertyName}, sizeof small, used, small), Status::badPropertySize);
    EXPECT_EQ(connection->setPropertyData(device, {kPropertyUID}, sizeof value, &value), Status::illegalOperation);
    EXPECT_EQ(connection->setPropertyData(device, transform, sizeof value, &value), Status::noError);
    EXPECT_EQ(connection->startStream(device, 12345), Status::badStream);
    EXPECT_EQ(connection->stopStream(12345, 1), Status::badDevice);
}

TEST_F(CameraService, ReadersStartAndStopTheExtensionsStreamAndEachGetsFrames)
{
    startService();
    startExtension({"HALVIO_TEST_EXTENSION_FPS=60"});
    ASSERT_TRUE(eventually([&] { return deviceListed(); }));
    ASSERT_EQ(readers(), 0);
    // Every client connection reaches the provider, the asking one included.
    auto clients = [&] { return std::atoi(client({"get", "Test Camera", "clnt"}).output.c_str()); };
    EXPECT_TRUE(eventually([&] { return clients() == 1; }));

    // Two readers that stay, then two more that take 20 frames each and go.
    auto& stays = spawnClient({"stats", "Test Camera", "--seconds", "30"});
    auto& killed = spawnClient({"stats", "Test Camera", "--seconds", "30"});
    EXPECT_TRUE(eventually([&] { return readers() == 2; }));
    EXPECT_EQ(clients(), 3);
    auto& first = spawnClient({"record", "Test Camera", "--frames", "20", "--out", directory_ + "/first"});
    auto& second =
        spawnClient({"record", "Test Camera", "--frames", "20", "--out", directory_ + "/second", "--raw"});
    EXPECT_EQ(first.waitForExit(15s), 0) << first.standardError();
    EXPECT_EQ(second.waitForExit(15s), 0) << second.standardError();
    EXPECT_EQ(countFiles(directory_ + "/first", ".png"), 20);
    EXPECT_EQ(countFiles(directory_ + "/second", ".bgra"), 20);
    EXPECT_EQ(std::filesystem::file_size(directory_ + "/second/frame-0000.bgra"), 320u * 240 * 4);
    EXPECT_TRUE(eventually([&] { return readers() == 2; }));

    // A reader that dies counts as stopped, however it dies.
    killed.signal(SIGKILL);
    EXPECT_TRUE(eventually([&] { return readers() == 1; }));
    stays.signal(SIGTERM);
    EXPECT_TRUE(eventually([&] { return readers() == 0; }));
    EXPECT_TRUE(eventually([&] { return clients() == 1; }));
}

TEST_F(CameraService, AReaderThatStopsReadingLosesFramesAndHoldsUpNobody)
{
    startService();
    startExtension({"HALVIO_TEST_EXTENSION_FPS=100"});
    ASSERT_TRUE(eventually([&] { return deviceListed(); }));

    auto stalled = HardwareConnection::create("stalled-reader");
    ASSERT_TRUE(stalled->waitUntilConnected(2000));
    ObjectID device = 0, streams[2] = {};
    uint32_t used = 0;
    ASSERT_EQ(stalled->getPropertyData(kSystemObject, {kPropertyDevices}, 4, used, &device), Status::noError);
    ASSERT_EQ(stalled->getPropertyData(device, {kPropertyStreams}, 8, used, streams), Status::noError);
    std::shared_ptr<BufferQueue> queue;
    ASSERT_EQ(stalled->copyBufferQueue(streams[0], {}, queue), Status::noError);
    ASSERT_EQ(stalled->startStream(device, streams[0]), Status::noError);
    ASSERT_TRUE(eventually([&] { return queue->count() == queue->capacity(); }));
    // And a reader process that stops reading its socket altogether.
    auto& frozen = spawnClient({"stats", "Test Camera", "--seconds", "30"});
    ASSERT_TRUE(eventually([&] { return readers() == 2; }));
    frozen.signal(SIGSTOP);
    std::this_thread::sleep_for(200ms);
    long before = serviceResidentKb();

    // Another reader meanwhile gets every frame the extension sends.
    auto stats = client({"stats", "Test Camera", "--seconds", "2"});
    ASSERT_EQ(stats.exitStatus, 0) << stats.errors;
    double fps = 0;
    std::sscanf(stats.output.substr(stats.output.find("fps")).c_str(), "fps %lf", &fps);
    EXPECT_GT(fps, 80) << stats.output;
    EXPECT_EQ(queue->count(), queue->capacity()) << "it got what it may hold and nothing more";
    EXPECT_THAT(serviceProcess().standardError(), HasSubstr("stopped releasing frames"));
    EXPECT_LT(serviceResidentKb() - before, 8 * 1024) << "the service holds nothing for a reader that does not read";
    frozen.signal(SIGKILL);
    EXPECT_TRUE(eventually([&] { return readers() == 1; }));
}

// Two readers on one connection, each of a camera of its own: the one that
// keeps its frames loses them, the other goes on as if alone.
TEST_F(CameraService, AReaderThatKeepsItsFramesHoldsUpNoOtherReaderOfItsConnection)
{
    startService();
    startExtension({"HALVIO_TEST_EXTENSION_FPS=60"});
    startExtension({"HALVIO_TEST_EXTENSION_FPS=60", "HALVIO_TEST_EXTENSION_NAME=Second Camera",
                    "HALVIO_TEST_EXTENSION_UID=0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9"});
    ASSERT_TRUE(eventually([&] { return deviceListed() && deviceListed("Second Camera"); }));
    auto connection = HardwareConnection::create("two-readers");
    ASSERT_TRUE(connection->waitUntilConnected(2000));
    ObjectID devices[2] = {};
    uint32_t used = 0;
    ASSERT_EQ(connection->getPropertyData(kSystemObject, {kPropertyDevices}, sizeof devices, used, devices),
              Status::noError);
    ASSERT_EQ(used, sizeof devices);
    ObjectID sources[2] = {};
    std::shared_ptr<BufferQueue> queues[2];
    for (int i = 0; i < 2; ++i) {
        ObjectID streams[2] = {};
        ASSERT_EQ(connection->getPropertyData(devices[i], {kPropertyStreams}, sizeof streams, used, streams),
                  Status::noError);
        sources[i] = streams[0];
        ASSERT_EQ(connection->copyBufferQueue(sources[i], {}, queues[i]), Status::noError);
    }
    auto& keeper = *queues[0];
    auto& reader = *queues[1];

    // The keeper takes no frame out of its queue, so it keeps what it got past the lease.
    ASSERT_EQ(connection->startStream(devices[0], sources[0]), Status::noError);
    ASSERT_TRUE(eventually([&] {
        return keeper.count() == keeper.capacity()
            && serviceProcess().standardError().find("stopped releasing frames") != std::string::npos;
    }));

    // The other reader, which takes every frame and lets it go at once, gets its camera's frames.
    ASSERT_EQ(connection->startStream(devices[1], sources[1]), Status::noError);
    const auto readFor = [&](std::chrono::milliseconds span) {
        int frames = 0;
        for (auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;)
            frames += reader.dequeue(10ms).has_value();
        return frames;
    };
    EXPECT_TRUE(eventually([&] { return readFor(100ms) > 0; })) << "a stalled reader held up another";
    EXPECT_GT(readFor(2s), 20);

    // Once the keeper lets its frames go, it gets new ones again.
    uint64_t lastKept = 0;
    while (auto frame = keeper.dequeue())
        lastKept = frame->sequence;
    EXPECT_TRUE(eventually([&] {
        readFor(10ms);
        auto frame = keeper.dequeue(50ms);
        return frame && frame->sequence > lastKept;
    }));
}

TEST_F(CameraService, NV12FramesAreRecordedAsPng)
{
    startService();
    startExtension();
    ASSERT_TRUE(eventually([&] { return deviceListed(); }));
    ASSERT_EQ(client({"set", "Test Camera", "fmti", "1", "--stream", "0"}).exitStatus, 0);
    auto recorded = client({"record", "Test Camera", "--frames", "2", "--out", directory_ + "/nv12"});
    ASSERT_EQ(recorded.exitStatus, 0) << recorded.errors;
    std::ifstream png(directory_ + "/nv12/frame-0001.png", std::ios::binary);
    char signature[8] = {};
    png.read(signature, sizeof signature);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");
}

TEST_F(CameraService, SinkQueueOfOneRefusesAtOnceWhenFullAndTheExtensionPullsInOrder)
{
    startService();
    startExtension({"HALVIO_TEST_EXTENSION_SINK_PAUSE_MS=1500"});
    ASSERT_TRUE(eventually([&] { return deviceListed(); }));
    auto connection = HardwareConnection::create("producer");
    ASSERT_TRUE(connection->waitUntilConnected(2000));
    std::vector<ObjectID> devices(1), streams(2);
    uint32_t used = 0;
    ASSERT_EQ(connection->getPropertyData(kSystemObject, {kPropertyDevices}, 4, used, devices.data()), Status::noError);
    ASSERT_EQ(connection->getPropertyData(devices[0], {kPropertyStreams}, 8, used, streams.data()), Status::noError);

    std::vector<QueueEvent::Kind> events;
    std::mutex eventsMutex;
    std::shared_ptr<BufferQueue> queue;
    ASSERT_EQ(connection->copyBufferQueue(streams[1],
                                          [&](const QueueEvent& event) {
                                              std::lock_guard lock(eventsMutex);
                                              events.push_back(event.kind);
                                          },
                                          queue),
              Status::noError);
    ASSERT_TRUE(queue->isSink());
    EXPECT_EQ(queue->capacity(), 1u);
    auto pool = media::PixelBufferPool::create(media::kPixelFormatBGRA, 320, 240);
    auto frame = [&] {
        auto buffer = pool->createPixelBuffer().buffer;
        return media::SampleBuffer::create(buffer, media::VideoFormatDescription::forImageBuffer(*buffer),
                                           {media::Time::make(1, 30), media::hostTimeNow(), media::Time::invalid()})
            .sample;
    };
    EXPECT_FALSE(queue->enqueue(frame())) << "not started yet";
    ASSERT_EQ(connection->startStream(devices[0], streams[1]), Status::noError);

    // The extension's first pull waits already: the first frame goes at once.
    ASSERT_TRUE(queue->enqueue(frame()));
    ASSERT_TRUE(eventually([&] { return queue->count() == 0; }));
    // The next pull comes only after a pause: the queue holds one and refuses more.
    ASSERT_TRUE(queue->enqueue(frame()));
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue->enqueue(frame()));
    EXPECT_FALSE(queue->enqueue(frame()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms) << "a full queue must not wait";
    EXPECT_EQ(queue->count(), 1u);
    ASSERT_TRUE(eventually([&] { return queue->count() == 0; }));
    EXPECT_EQ(client({"get", "Test Camera", "cons"}).output, "2\n");
    std::lock_guard lock(eventsMutex);
    EXPECT_EQ(std::count(events.begin(), events.end(), QueueEvent::Kind::entryConsumed), 2);
    EXPECT_GE(std::count(events.begin(), events.end(), QueueEvent::Kind::scheduledOutputChanged), 2);
}

TEST_F(CameraService, FedPicturesComeOutOfTheSourceStream)
{
    startService();
    startExtension();
    ASSERT_TRUE(eventually([&] { return deviceListed(); }));
    // A 64x48 green picture: the extension passes producer frames through.
    std::vector<uint8_t> green(64 * 48 * 4);
    for (size_t i = 0; i < green.size(); i += 4) {
        green[i + 1] = 200;
        green[i + 3] = 255;
    }
    std::string error;
    ASSERT_TRUE(tools::writePng(directory_ + "/green.png", green.data(), 64, 48, 64 * 4, error)) << error;
    std::ofstream(directory_ + "/junk.png") << "\x89PNG not really";

    auto& feeder =
        spawnClient({"feed", "Test Camera", directory_ + "/green.png", "--fps", "30", "--repeat", "150"});
    ASSERT_TRUE(eventually([&] { return client({"get", "Test Camera", "cons"}).output != "0\n"; }));
    auto recorded = client({"record", "Test Camera", "--frames", "1", "--out", directory_ + "/out", "--raw"});
    ASSERT_EQ(recorded.exitStatus, 0) << recorded.errors;
    std::ifstream raw(directory_ + "/out/frame-0000.bgra", std::ios::binary);
    std::vector<uint8_t> pixels((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    EXPECT_EQ(pixels, green);
    feeder.terminate();

    for (const char* bad : {"missing.png", "junk.png"}) {
        auto refused = client({"feed", "Test Camera", directory_ + "/" + bad});
        EXPECT_EQ(refused.exitStatus, 1) << bad;
        EXPECT_THAT(refused.errors, HasSubstr(bad));
    }
}

// One connection that feeds the sink, reads its own pictures back from the
// source, and stops and starts both again, as a long-lived app does.
TEST_F(CameraService, OneConnectionFeedsReadsAndRestartsItsStreams)
{
    startService();
    auto& extension = startExtension({"HALVIO_TEST_EXTENSION_FPS=60"});
    ASSERT_TRUE(eventually([&] { return deviceListed(); }));
    auto connection = HardwareConnection::create("feeder-and-reader");
    ASSERT_TRUE(connection->waitUntilConnected(2000));
    ObjectID device = 0, streams[2] = {};
    uint32_t used = 0;
    ASSERT_EQ(connection->getPropertyData(kSystemObject, {kPropertyDevices}, 4, used, &device), Status::noError);
    ASSERT_EQ(connection->getPropertyData(device, {kPropertyStreams}, 8, used, streams), Status::noError);

    auto pool = media::PixelBufferPool::create(media::kPixelFormatBGRA, 64, 48);
    auto picture = [&](uint8_t green) {
        auto buffer = pool->createPixelBuffer().buffer;
        const uint8_t pixel[4] = {0, green, 0, 255};
        buffer->lock(media::LockFlags::readWrite);
        for (size_t i = 0; i < 64 * 48; ++i)
            std::memcpy(buffer->baseAddress() + i * 4, pixel, 4);
        buffer->unlock(media::LockFlags::readWrite);
        return media::SampleBuffer::create(buffer, media::VideoFormatDescription::forImageBuffer(*buffer),
                                           {media::Time::make(1, 30), media::hostTimeNow(), media::Time::invalid()})
            .sample;
    };
    // The green value of the fed pictures the source shows: `wanted` once it
    // comes, else the last one seen, or -1. The extension repeats the picture
    // it was fed last, so after a restart the previous one may come first.
    auto fedGreenSeen = [&](BufferQueue& source, int wanted) {
        int seen = -1;
        auto deadline = std::chrono::steady_clock::now() + 3s;
        while (seen != wanted && std::chrono::steady_clock::now() < deadline) {
            auto frame = source.dequeue(100ms);
            if (!frame || frame->sample->imageBuffer()->width() != 64)
                continue;
            auto& image = *frame->sample->imageBuffer();
            image.lock(media::LockFlags::readOnly);
            seen = image.baseAddress()[1];
            image.unlock(media::LockFlags::readOnly);
        }
        return seen;
    };

    for (uint8_t green : {100, 200}) {
        SCOPED_TRACE(int(green));
        std::shared_ptr<BufferQueue> sink, source;
        ASSERT_EQ(connection->copyBufferQueue(streams[1], {}, sink), Status::noError);
        ASSERT_EQ(connection->copyBufferQueue(streams[0], {}, source), Status::noError);
        ASSERT_EQ(connection->startStream(device, streams[1]), Status::noError);
        ASSERT_EQ(connection->startStream(device, streams[0]), Status::noError);
        ASSERT_TRUE(eventually([&] { return sink->enqueue(picture(green)); }, 2s));
        EXPECT_EQ(fedGreenSeen(*source, green), green);
        // A frame still held across the stop must not starve the next start.
        auto held = source->dequeue(1s);
        EXPECT_TRUE(held);
        ASSERT_EQ(connection->stopStream(device, streams[0]), Status::noError);
        ASSERT_EQ(connection->stopStream(device, streams[1]), Status::noError);
    }
    EXPECT_TRUE(eventually([&] { return readers() == 0; }));
    // Stopping ends the extension's pending pull quietly.
    extension.terminate();
    EXPECT_THAT(extension.standardError(), Not(HasSubstr("consume error")));
}

TEST_F(CameraService, PeersOfAnotherUidAreRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    startService();
    startExtension();
    ASSERT_TRUE(eventually([&] { return deviceListed(); }));
    // Open the way to the socket so that only the uid check stands between.
    chmod(directory_.c_str(), 0755);
    chmod(runtime_.c_str(), 0755);
    chmod(socketPath(runtime_).c_str(), 0666);
    // A copy the other user can run wherever the build tree lies.
    std::string tool = directory_ + "/camera-client";
    std::filesystem::copy_file(CameraServiceSession::clientPath(), tool);
    chmod(tool.c_str(), 0755);
    auto& stranger = spawn({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", tool, "list"});
    EXPECT_EQ(stranger.waitForExit(15s), 1);
    EXPECT_THAT(stranger.standardOutput(), Not(HasSubstr("Test Camera")));
    EXPECT_THAT(stranger.standardError(), HasSubstr("refused the connection"));
    EXPECT_THAT(serviceProcess().standardError(), HasSubstr("refused a connection from uid 65534"));
    EXPECT_TRUE(deviceListed()) << "everyone else is still served";
}

TEST_F(CameraService, HostileRecordsCostOnlyTheirOwnConnection)
{
    startService();
    startExtension();
    ASSERT_TRUE(eventually([&] { return deviceListed(); }));
    using namespace camera::protocol;
    auto connectAsClient = [&] {
        auto socket = connectToService(socketPath(runtime_));
        sendRecord(socket.get(), encodeUnchecked(Hello{kProtocolVersion, Role::client, "hostile"}), {}, true);
        ReceivedRecord welcome;
        pollfd wait{socket.get(), POLLIN, 0};
        poll(&wait, 1, 2000);
        receiveRecord(socket.get(), welcome);
        return socket;
    };
    auto closedByService = [](int socket) {
        pollfd wait{socket, POLLIN, 0};
        ReceivedRecord record;
        for (int i = 0; i < 50; ++i) {
            if (poll(&wait, 1, 100) > 0 && receiveRecord(socket, record) == IoResult::closed)
                return true;
        }
        return false;
    };

    auto sealed = media::SharedMemory::create(320 * 240 * 4);
    media::UniqueFd unsealed(memfd_create("unsealed", MFD_CLOEXEC));
    ASSERT_EQ(ftruncate(unsealed.get(), 320 * 240 * 4), 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int fd;
    } cases[] = {
        {"garbage", {1, 2, 3, 4, 5, 6, 7, 8, 9}, -1},
        {"wrong role", encodeUnchecked(SendFrame{1, {BufferOrigin::sender, 1}, {}, 0, 0}), -1},
        {"unsealed memory", encodeUnchecked(RegisterBuffer{1, media::kPixelFormatBGRA, 320, 240}), unsealed.get()},
        {"memory of another size", encodeUnchecked(RegisterBuffer{1, media::kPixelFormatBGRA, 640, 480}), sealed->fd()},
        {"descriptor on a plain record", encodeUnchecked(ObjectsChanged{}), sealed->fd()},
    };
    for (const auto& c : cases) {
        auto socket = connectAsClient();
        int fds[] = {c.fd};
        ASSERT_EQ(sendRecord(socket.get(), c.bytes, c.fd >= 0 ? std::span<const int>(fds) : std::span<const int>(), true),
                  IoResult::ok);
        EXPECT_TRUE(closedByService(socket.get())) << c.name;
    }

    // Well-formed but wrong: answered, and the connection stays.
    auto socket = connectAsClient();
    sendRecord(socket.get(), encodeUnchecked(PropertyRequest{7, PropertyOperation::getData, 999, 0, 0, 0, {}}), {}, true);
    SampleInfo sample;
    sample.pixelFormat = media::kPixelFormatBGRA;
    sample.width = 320;
    sample.height = 240;
    sendRecord(socket.get(), encodeUnchecked(EnqueueSinkFrame{999, {BufferOrigin::sender, 5}, sample, 1}), {}, true);
    std::vector<Message> answers;
    for (int i = 0; i < 20 && answers.size() < 2; ++i) {
        pollfd wait{socket.get(), POLLIN, 0};
        ReceivedRecord record;
        if (poll(&wait, 1, 100) > 0 && receiveRecord(socket.get(), record) == IoResult::ok) {
            auto decoded = decode(record.bytes(), record.fds.size());
            if (decoded.message && !std::holds_alternative<ObjectsChanged>(*decoded.message))
                answers.push_back(*decoded.message);
        }
    }
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<Reply>(answers[0]));
    EXPECT_EQ(std::get<Reply>(answers[0]).status, static_cast<int32_t>(Status::badObject));
    ASSERT_TRUE(std::holds_alternative<SinkFrameDone>(answers[1]));
    EXPECT_FALSE(std::get<SinkFrameDone>(answers[1]).consumed);

    EXPECT_TRUE(serviceProcess().isRunning());
    EXPECT_TRUE(deviceListed());
}

TEST_F(CameraService, ServiceRestartIsSurvivedByExtensionsAndReaders)
{
    startService();
    auto& extension = startExtension({"HALVIO_TEST_EXTENSION_FPS=50"});
    ASSERT_TRUE(eventually([&] { return deviceListed(); }));
    auto& reader = spawnClient({"stats", "Test Camera", "--seconds", "4"});
    ASSERT_TRUE(eventually([&] { return readers() == 1; }));

    stopService();
    startService();
    // Neither the extension nor the reader was restarted: both come back.
    EXPECT_TRUE(eventually([&] { return deviceListed(); }));
    EXPECT_TRUE(eventually([&] { return readers() == 1; }));
    EXPECT_TRUE(extension.isRunning());
    EXPECT_EQ(reader.waitForExit(15s), 0) << reader.standardError();
    // 4 s at 50 fps is 200 frames, less those missed while there was no service.
    int frames = 0;
    std::sscanf(reader.standardOutput().c_str(), "frames %d", &frames);
    EXPECT_GT(frames, 120) << reader.standardOutput();
}

TEST_F(CameraService, ActivationWaitsForApprovalAndReplacementNeedsNone)
{
    startService();
    auto bundle = makeBundle("com.example.test-camera", "1.0");

    auto& activation = spawn({CameraServiceSession::servicePath(), "activate", bundle});
    ASSERT_TRUE(eventually([&] { return activation.standardOutput().find("needs approval") != std::string::npos; }));
    EXPECT_TRUE(activation.isRunning());
    EXPECT_THAT(service({"extensions"}).output, HasSubstr("com.example.test-camera\t1.0\twaiting for approval"));
    EXPECT_FALSE(deviceListed());

    auto approved = service({"approve", "com.example.test-camera"});
    EXPECT_EQ(approved.exitStatus, 0) << approved.errors;
    EXPECT_EQ(activation.waitForExit(15s), 0);
    EXPECT_THAT(activation.standardOutput(), HasSubstr("com.example.test-camera: completed"));
    EXPECT_TRUE(eventually([&] { return deviceListed(); }));

    auto replacement = service({"activate", makeBundle("com.example.test-camera", "2.0")});
    EXPECT_EQ(replacement.exitStatus, 0) << replacement.errors;
    EXPECT_THAT(replacement.output, HasSubstr("replacing com.example.test-camera 1.0 with version 2.0"));
    EXPECT_THAT(replacement.output, Not(HasSubstr("needs approval")));
    EXPECT_THAT(service({"extensions"}).output, HasSubstr("com.example.test-camera\t2.0\tactive"));
    EXPECT_TRUE(eventually([&] { return deviceListed(); }));

    // Activated extensions come back with the service. A pid record that
    // names another program (a reused pid) is not adopted, nor signalled.
    std::string running = extensionPid(serviceProcess().standardError());
    stopService();
    kill(std::stoi(running), SIGKILL);
    auto& stranger = spawn({"/bin/sleep", "30"});
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(stranger.pid()) + "/stat"), stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field, startTime;
    for (int i = 3; i < 22; ++i)
        fields >> field;
    fields >> startTime;
    std::ofstream(runtime_ + "/extensions/com.example.test-camera.pid")
        << stranger.pid() << " " << startTime << "\n";
    startService();
    EXPECT_TRUE(eventually([&] { return deviceListed(); }));
    EXPECT_THAT(serviceProcess().standardError(), HasSubstr("started extension com.example.test-camera 2.0"));

    auto deactivated = service({"deactivate", "com.example.test-camera"});
    EXPECT_EQ(deactivated.exitStatus, 0) << deactivated.errors;
    EXPECT_TRUE(eventually([&] { return !deviceListed(); }));
    EXPECT_EQ(service({"extensions"}).output, "");
    EXPECT_TRUE(stranger.isRunning());
}

// Every activation gets an answer: one that a later activation of the same
// extension replaces while both wait for approval, and one whose service stops.
TEST_F(CameraService, EveryWaitingActivationIsAnswered)
{
    startService();
    auto& first = spawn({CameraServiceSession::servicePath(), "activate", makeBundle("com.example.test-camera", "1.0")});
    ASSERT_TRUE(eventually([&] { return first.standardOutput().find("needs approval") != std::string::npos; }));
    auto& second = spawn({CameraServiceSession::servicePath(), "activate", makeBundle("com.example.test-camera", "2.0")});
    ASSERT_TRUE(eventually([&] { return second.standardOutput().find("needs approval") != std::string::npos; }));
    EXPECT_EQ(first.waitForExit(10s), 1) << "the replaced activation is answered";
    EXPECT_THAT(first.standardError(), HasSubstr("replaced by a later activation"));
    EXPECT_THAT(service({"extensions"}).output, HasSubstr("com.example.test-camera\t2.0\twaiting for approval"));

    stopService();
    EXPECT_EQ(second.waitForExit(10s), 1) << "a request whose service stops fails";
    EXPECT_THAT(second.standardError(), HasSubstr("closed the connection before answering"));
}

// A watcher gets the extension list at once and after every change, and
// learns when the service goes and comes back.
TEST_F(CameraService, WatchersFollowTheExtensionList)
{
    using camera::activation::WatchedExtension;
    std::mutex mutex;
    std::vector<std::string> seen; // each report, as "id state;..." or "no service"
    auto last = [&] {
        std::lock_guard lock(mutex);
        return seen.empty() ? std::string("nothing yet") : seen.back();
    };
    startService();
    camera::activation::ExtensionWatch watch(
        [&](const std::optional<std::vector<WatchedExtension>>& extensions, const std::string& reason) {
            std::string text = extensions ? "" : "no service: " + reason;
            for (const auto& extension : extensions.value_or(std::vector<WatchedExtension>{}))
                text += extension.identifier + " " + extension.version + " " + extension.state + ";";
            std::lock_guard lock(mutex);
            seen.push_back(text);
        });
    EXPECT_TRUE(eventually([&] { return last().empty(); })) << last();

    auto& activation = spawn({CameraServiceSession::servicePath(), "activate", makeBundle("com.example.test-camera", "1.0")});
    EXPECT_TRUE(eventually([&] { return last() == "com.example.test-camera 1.0 waiting for approval;"; })) << last();
    EXPECT_EQ(service({"approve", "com.example.test-camera"}).exitStatus, 0);
    EXPECT_EQ(activation.waitForExit(15s), 0);
    EXPECT_TRUE(eventually([&] { return last() == "com.example.test-camera 1.0 active;"; })) << last();

    stopService();
    EXPECT_TRUE(eventually([&] { return last().starts_with("no service: "); })) << last();
    startService();
    EXPECT_TRUE(eventually([&] { return last() == "com.example.test-camera 1.0 active;"; })) << last();
}

// A program that quits while the service waits for its decision about
// replacing an installed extension exits at once.
TEST_F(CameraService, QuittingWhileAReplacementDecisionIsPendingDoesNotHang)
{
    startService({"--auto-approve"});
    ASSERT_EQ(service({"activate", makeBundle("com.example.test-camera", "1.0")}).exitStatus, 0);
    auto quit = session_->run({QUIT_WHILE_ASKED_PROBE_PATH, "com.example.test-camera",
                               makeBundle("com.example.test-camera", "2.0")},
                              15s);
    EXPECT_EQ(quit.exitStatus, 0) << quit.output << quit.errors;
    EXPECT_THAT(quit.output, HasSubstr("asked; quitting"));
}

TEST_F(CameraService, ActivationRefusesBundlesThatCouldRunSomethingElse)
{
    startService({"--auto-approve"});
    std::filesystem::create_directories(directory_ + "/elsewhere");
    struct Case {
        const char* name;
        std::string bundle;
        std::string error;
    } cases[] = {
        {"executable outside", makeBundle("com.example.a", "1", "../elsewhere/tool"), "plain file name"},
        {"absolute executable", makeBundle("com.example.b", "1", "/bin/sh"), "plain file name"},
        {"missing executable", makeBundle("com.example.c", "1", "absent"), "not a regular executable"},
        {"identifier mismatch", makeBundle("com.example.d", "1"), ""},
        {"no bundle", directory_ + "/nothing.systemextension", "no extension directory"},
    };
    std::filesystem::rename(cases[3].bundle, std::filesystem::path(cases[3].bundle).parent_path()
                                                 / "com.example.other.systemextension");
    cases[3].bundle = (std::filesystem::path(cases[3].bundle).parent_path() / "com.example.other.systemextension").string();
    cases[3].error = "does not match";
    // A symbolic link as the executable could point anywhere.
    auto linked = makeBundle("com.example.e", "1", "linked");
    std::filesystem::create_symlink("/bin/true", linked + "/linked");

    for (const auto& c : cases) {
        auto result = service({"activate", c.bundle});
        EXPECT_EQ(result.exitStatus, 1) << c.name;
        EXPECT_THAT(result.errors, HasSubstr(c.error)) << c.name;
    }
    EXPECT_EQ(service({"activate", linked}).exitStatus, 1);
    EXPECT_EQ(service({"extensions"}).output, "");
}

TEST_F(CameraService, CrashedExtensionDisappearsAndComesBackWithItsReaders)
{
    startService({"--auto-approve"});
    auto activated = service({"activate", makeBundle("com.example.crashy", "1.0")});
    ASSERT_EQ(activated.exitStatus, 0) << activated.errors;
    ASSERT_TRUE(eventually([&] { return deviceListed(); }));
    auto& reader = spawnClient({"stats", "Test Camera", "--seconds", "30"});
    ASSERT_TRUE(eventually([&] { return readers() == 1; }));

    std::string pid = extensionPid(serviceProcess().standardError());
    ASSERT_FALSE(pid.empty());
    kill(std::stoi(pid), SIGKILL);
    EXPECT_TRUE(eventually([&] { return !deviceListed(); }, 2s));
    // Restarted after its back-off; the reader's start reaches the new process.
    EXPECT_TRUE(eventually([&] { return deviceListed(); }));
    EXPECT_TRUE(eventually([&] { return readers() == 1; }));
    EXPECT_THAT(serviceProcess().standardError(), HasSubstr("was killed by signal 9; restarting"));
    EXPECT_TRUE(reader.isRunning());

    // A service that dies leaves the extension running; the next one adopts
    // it instead of starting a second copy, and serves its reader again.
    std::string restarted = extensionPid(serviceProcess().standardError());
    ASSERT_NE(restarted, pid);
    serviceProcess().signal(SIGKILL);
    serviceProcess().waitForExit(15s);
    startService({"--auto-approve"});
    EXPECT_TRUE(eventually([&] { return deviceListed(); }));
    EXPECT_TRUE(eventually([&] { return readers() == 1; }));
    EXPECT_THAT(serviceProcess().standardError(),
                HasSubstr("adopted extension com.example.crashy 1.0 (pid " + restarted + ")"));
    EXPECT_THAT(serviceProcess().standardError(), Not(HasSubstr("started extension")));
    EXPECT_TRUE(reader.isRunning());

    // With no service to come back to, it ends by itself after its grace period.
    stopService();
    EXPECT_TRUE(eventually([&] { return processGone(std::stoi(restarted)); }));
}

} // namespace camera::testing
