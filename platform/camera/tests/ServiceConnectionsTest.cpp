// The camera service under many connections: running out of descriptors,
// and watchers that never read.
#include "platform/camera/client/BufferQueue.h"
#include "platform/camera/client/HardwareConnection.h"
#include "platform/camera/common/Paths.h"
#include "platform/camera/protocol/ConnectionLimits.h"
#include "platform/camera/protocol/Messages.h"
#include "platform/camera/protocol/Socket.h"
#include "platform/camera/tests/ServiceFixture.h"

#include <gmock/gmock.h>

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/resource.h>
#include <thread>

namespace camera::testing {

using ::testing::HasSubstr;
using namespace camera::hardware;
using namespace std::chrono_literals;

namespace {

// What a probe printed ("held N", "watching N"); -1 until it did.
int probeCount(ChildProcess& probe)
{
    auto output = probe.standardOutput();
    auto space = output.find(' ');
    return space == std::string::npos || output.back() != '\n' ? -1 : std::atoi(output.c_str() + space + 1);
}

} // namespace

class ServiceConnections : public CameraServiceTest {
protected:
    ChildProcess& hoard(const std::string& mode, int count)
    {
        auto& probe = spawn({CONNECTION_HOARD_PROBE_PATH, socketPath(runtime_), mode, std::to_string(count)});
        EXPECT_TRUE(eventually([&] { return probeCount(probe) >= 0; }, 60s)) << probe.standardError();
        return probe;
    }

    // A reader in this process of the test camera's source stream.
    std::shared_ptr<BufferQueue> startReader(std::shared_ptr<HardwareConnection>& connection)
    {
        connection = HardwareConnection::create("reader");
        EXPECT_TRUE(connection->waitUntilConnected(2000));
        ObjectID device = 0, streams[2] = {};
        uint32_t used = 0;
        EXPECT_EQ(connection->getPropertyData(kSystemObject, {kPropertyDevices}, 4, used, &device), Status::noError);
        EXPECT_EQ(connection->getPropertyData(device, {kPropertyStreams}, 8, used, streams), Status::noError);
        std::shared_ptr<BufferQueue> queue;
        EXPECT_EQ(connection->copyBufferQueue(streams[0], {}, queue), Status::noError);
        EXPECT_EQ(connection->startStream(device, streams[0]), Status::noError);
        return queue;
    }

    // True when the reader gets fresh frames within `wait`.
    static bool framesFlow(BufferQueue& queue, std::chrono::milliseconds wait)
    {
        while (queue.dequeue())
            ;
        return queue.dequeue(wait) && queue.dequeue(wait);
    }
};

// The service runs with few descriptors; connections from several processes
// take them all. Once those processes are gone it serves again by itself,
// and a reader connected before gets frames again.
TEST_F(ServiceConnections, RunningOutOfDescriptorsIsSurvived)
{
    startService();
    rlimit low{160, 160};
    ASSERT_EQ(prlimit(serviceProcess().pid(), RLIMIT_NOFILE, &low, nullptr), 0);
    startExtension();
    ASSERT_TRUE(eventually([&] { return deviceListed(); }));
    std::shared_ptr<HardwareConnection> connection;
    auto queue = startReader(connection);
    ASSERT_TRUE(framesFlow(*queue, 2s));

    std::vector<ChildProcess*> hoarders;
    bool refused = false;
    // Each process within its own bound, so that only descriptors run short.
    const int each = static_cast<int>(camera::protocol::kMaxConnectionsPerProcess);
    for (int i = 0; i < 10 && !refused; ++i) {
        hoarders.push_back(&hoard("hold", each));
        refused = probeCount(*hoarders.back()) < each;
    }
    ASSERT_TRUE(refused) << "the service never ran out of descriptors";
    EXPECT_THAT(serviceProcess().standardError(), HasSubstr("out of file descriptors"));
    for (auto* hoarder : hoarders)
        hoarder->signal(SIGKILL);

    EXPECT_TRUE(eventually([&] { return deviceListed(); }, 5s)) << "new clients are served again";
    EXPECT_TRUE(eventually([&] { return framesFlow(*queue, 500ms); }, 5s)) << "the reader gets frames again";
    EXPECT_TRUE(serviceProcess().isRunning());
}

// Watchers that never read get only the newest list, cost little while they
// wait, are cut off once they stop reading for good, and give their memory
// back; a reader on another connection keeps its rate meanwhile.
TEST_F(ServiceConnections, WatchersThatNeverReadAreBoundedAndCutOff)
{
#ifdef __SANITIZE_ADDRESS__
    // Freed memory stays in the sanitizer's quarantine, so what the service holds cannot be told there.
    GTEST_SKIP() << "the service's memory says nothing under AddressSanitizer";
#endif
    startService();
    startExtension({"HALVIO_TEST_EXTENSION_FPS=60"});
    ASSERT_TRUE(eventually([&] { return deviceListed(); }));
    long before = serviceResidentKb();

    constexpr int kProbes = 16, kWatchersEach = 30;
    std::vector<ChildProcess*> watchers;
    for (int i = 0; i < kProbes; ++i) {
        watchers.push_back(&hoard("watch", kWatchersEach));
        ASSERT_EQ(probeCount(*watchers.back()), kWatchersEach);
    }

    // The list changes 400 times: one extension's activation waits for
    // approval, each time replaced by one of the other version.
    using namespace camera::protocol;
    auto manager = connectToService(socketPath(runtime_));
    ASSERT_TRUE(manager);
    ASSERT_EQ(sendRecord(manager.get(), encodeUnchecked(Hello{kProtocolVersion, Role::manager, "churn"}), {}, true),
              IoResult::ok);
    std::string bundles[] = {makeBundle("com.example.churn", "1.0"), makeBundle("com.example.churn", "2.0")};
    auto& stats = spawnClient({"stats", "Test Camera", "--seconds", "3"});
    ReceivedRecord answer;
    for (uint32_t i = 1; i <= 400; ++i) {
        ManageRequest activate{i, ManageAction::activate, "com.example.churn", bundles[i % 2]};
        ASSERT_EQ(sendRecord(manager.get(), encodeUnchecked(activate), {}, true), IoResult::ok);
        while (receiveRecord(manager.get(), answer) == IoResult::ok)
            ; // its own answers, read so that it is not the one behind
        std::this_thread::sleep_for(5ms);
    }
    long during = serviceResidentKb();
    EXPECT_LT(during - before, 12 * 1024) << "KB held for " << kProbes * kWatchersEach << " watchers";

    ASSERT_EQ(stats.waitForExit(15s), 0) << stats.standardError();
    double fps = 0;
    std::sscanf(stats.standardOutput().substr(stats.standardOutput().find("fps")).c_str(), "fps %lf", &fps);
    // Liveness, not speed (a loaded machine runs the reader slower; the rate is printed below): a reader
    // starved by the watchers gets next to nothing.
    EXPECT_GT(fps, 10) << stats.standardOutput();

    EXPECT_TRUE(serviceProcess().waitForError("stopped reading", 20s, kProbes * kWatchersEach))
        << "every stalled watcher is cut off";
    for (auto* watcher : watchers)
        watcher->signal(SIGKILL);
    EXPECT_TRUE(eventually([&] { return serviceResidentKb() - before < 6 * 1024; }))
        << serviceResidentKb() - before << " KB not given back";
    std::printf("service memory: %ld KB before, %ld KB with the watchers, %ld KB after; reader %.1f fps\n", before,
                during, serviceResidentKb(), fps);
}

} // namespace camera::testing
