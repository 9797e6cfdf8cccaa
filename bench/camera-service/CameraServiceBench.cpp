// 1920x1080 BGRA frames from an extension through the camera service to one
// and to four readers: sustained frames per second per reader and median
// extension-to-reader latency, beside a memcpy of one such frame measured in
// the same run. The extension sends as fast as its pool lets it (buffers come
// back as readers release them); the service itself never copies pixels.
#include "platform/camera/client/BufferQueue.h"
#include "platform/camera/client/HardwareConnection.h"
#include "platform/camera/extension/Provider.h"
#include "platform/camera/protocol/Socket.h"
#include "platform/camera/common/Paths.h"
#include "platform/media/PixelBufferPool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts a private camera service and an extension inside this process, connects one or four
// readers, and counts the frames each takes from its own queue in a 1.5 s window. Set-up order
// matters: the service has to accept connections before the extension registers its device, and
// the readers then poll until that device is listed. While a stream is started, a sender thread
// pushes frames and one thread per reader drains a queue. Those threads share two atomic flags
// with the benchmark, which reads the latency vectors only once it has joined them.
extern char** environ;

using namespace camera;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// A camera-service of the benchmark's own, in a private runtime directory.
class ServiceProcess {
public:
    // Ends when a connection to the service's socket succeeds, or after 500 tries 10 ms apart, so
    // a service that never answers delays the run by about 5 s.
    ServiceProcess()
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/bench-camera-XXXXXX";
        directory_ = mkdtemp(pattern);
        // Must come before posix_spawn: the child gets a copy of environ at that moment and would
        // not see a later change.
        setenv("HALVIO_CAMERA_RUNTIME_DIR", (directory_ + "/runtime").c_str(), 1);
        std::string binary = std::string(CAMERA_BIN_DIR) + "/camera-service";
        char* argv[] = {binary.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only the child's stderr is discarded; its stdout is still shared with the benchmark.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 500 && !protocol::connectToService(socketPath(directory_ + "/runtime")); ++i)
            std::this_thread::sleep_for(10ms);
    }
    // Waiting after SIGTERM reaps the child and makes sure it is gone before its directory is
    // removed. The error_code overload keeps a failed removal from throwing out of the destructor.
    ~ServiceProcess()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

private:
    std::string directory_;
    pid_t pid_ = -1;
};

// One object answers for provider, device and stream. Property calls accept anything and report
// nothing; what matters to the measurement is the single format and the count of started streams.
class BenchSource : public StreamSource, public DeviceSource, public ProviderSource {
public:
    // The device tree is complete before the service starts, and the sender thread comes last
    // because send() uses stream_.
    BenchSource()
    {
        provider_ = Provider::create(*this);
        device_ = Device::create("Bench Camera", "B3C4D5E6-F708-4192-A3B4-C5D6E7F80912", std::nullopt, *this);
        stream_ = Stream::create("Bench.Video", "C4D5E6F7-0819-42A3-B4C5-D6E7F8091A2B", StreamDirection::source,
                                 StreamClockType::hostTime, *this);
        device_->addStream(stream_, nullptr);
        provider_->addDevice(device_, nullptr);
        Provider::startService(provider_);
        sender_ = std::thread([this] { send(); });
    }
    // The sender is joined before the provider stops, so no frame is sent into a stopped service
    // and no joinable thread is left to terminate the process.
    ~BenchSource() override
    {
        quitting_ = true;
        sender_.join();
        Provider::stopService(provider_);
    }

    std::vector<StreamFormat> formats() override
    {
        return {StreamFormat(*media::VideoFormatDescription::create(media::kPixelFormatBGRA, kWidth, kHeight),
                             media::Time::make(1, 30), media::Time::make(1, 30))};
    }
    PropertyKeySet availableProperties() override { return {}; }
    std::optional<StreamProperties> streamProperties(const PropertyKeySet&, Error*) override { return StreamProperties(); }
    bool setStreamProperties(const StreamProperties&, Error*) override { return true; }
    bool authorizedToStartStream(const Client&) override { return true; }
    // Called from outside the sender thread, hence the atomic count. send() asks only whether it
    // is zero.
    bool startStream(Error*) override
    {
        ++readers_;
        return true;
    }
    bool stopStream(Error*) override
    {
        --readers_;
        return true;
    }
    std::optional<DeviceProperties> deviceProperties(const PropertyKeySet&, Error*) override
    {
        return DeviceProperties();
    }
    bool setDeviceProperties(const DeviceProperties&, Error*) override { return true; }
    bool connectClient(const Client&, Error*) override { return true; }
    void disconnectClient(const Client&) override {}
    std::optional<ProviderProperties> providerProperties(const PropertyKeySet&, Error*) override
    {
        return ProviderProperties();
    }
    bool setProviderProperties(const ProviderProperties&, Error*) override { return true; }

    int readers() const { return readers_.load(); }

private:
    // Runs on sender_ until quitting_ is set, checking the flag once per pass; each wait in the
    // loop is at most 1 ms, so the destructor's join is quick.
    void send()
    {
        auto pool = media::PixelBufferPool::create(media::kPixelFormatBGRA, kWidth, kHeight);
        auto description = *media::VideoFormatDescription::create(media::kPixelFormatBGRA, kWidth, kHeight);
        uint64_t sequence = 0;
        while (!quitting_) {
            if (readers_.load() == 0) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            // The threshold caps the buffers in flight. At 1920 * 1080 * 4 = 8,294,400 bytes each,
            // 24 of them come to about 199 MB before row padding.
            auto [status, buffer] = pool->createPixelBuffer({.allocationThreshold = 24});
            if (!buffer) {
                // Every buffer is still being read: wait for one to come back.
                std::this_thread::sleep_for(100us);
                continue;
            }
            buffer->lock(media::LockFlags::readWrite);
            // Only the first eight bytes, two pixels, change per frame, so producing a frame costs
            // almost nothing beside moving one.
            std::memcpy(buffer->baseAddress(), &sequence, sizeof sequence);
            buffer->unlock(media::LockFlags::readWrite);
            auto sample = media::SampleBuffer::create(buffer, description,
                                                      {media::Time::make(1, 30), media::hostTimeNow(),
                                                       media::Time::invalid()})
                              .sample;
            stream_->send(*sample, kDiscontinuityNone, media::hostTimeNanoseconds());
            ++sequence;
            // Leave the readers room to keep up rather than flooding them.
            std::this_thread::sleep_for(200us);
        }
    }

    std::shared_ptr<Provider> provider_;
    std::shared_ptr<Device> device_;
    std::shared_ptr<Stream> stream_;
    std::atomic<int> readers_{0};
    std::atomic<bool> quitting_{false};
    std::thread sender_;
};

// Thirty copies of 8,294,400 bytes; the median is element 15 after sorting. Both vectors are
// filled on construction, so their pages are already mapped and page faults stay out of the
// timing.
double medianMemcpyMs()
{
    std::vector<uint8_t> from(size_t{kWidth} * kHeight * 4, 1), to(from.size());
    std::vector<double> times;
    for (int i = 0; i < 30; ++i) {
        auto start = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void BM_FramesThroughService(benchmark::State& state)
{
    const int readerCount = static_cast<int>(state.range(0));
    // Declared before the extension so that it is destroyed after it: the provider stops while the
    // service is still running.
    ServiceProcess service;
    BenchSource extension;

    std::vector<std::shared_ptr<hardware::HardwareConnection>> connections;
    std::vector<std::shared_ptr<hardware::BufferQueue>> queues;
    for (int i = 0; i < readerCount; ++i) {
        auto connection = hardware::HardwareConnection::create("bench-reader-" + std::to_string(i));
        connection->waitUntilConnected(5000);
        std::vector<uint32_t> ids(1);
        uint32_t used = 0;
        // Polls for up to about 2 s, because the device may be listed later than the connection is
        // made. A used size of 4 means exactly one 32-bit id came back.
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (connection->getPropertyData(hardware::kSystemObject, {hardware::kPropertyDevices}, 4, used,
                                            ids.data())
                    == Status::noError
                && used == 4)
                break;
            std::this_thread::sleep_for(10ms);
        }
        uint32_t device = ids[0], stream = 0;
        connection->getPropertyData(device, {hardware::kPropertyStreams}, 4, used, &stream);
        std::shared_ptr<hardware::BufferQueue> queue;
        // The queue is fetched before the stream starts, so it is there when the first frame
        // arrives.
        connection->copyBufferQueue(stream, {}, queue);
        connection->startStream(device, stream);
        connections.push_back(connection);
        queues.push_back(queue);
    }

    std::atomic<bool> measuring{false}, quitting{false};
    std::vector<std::vector<double>> latencies(static_cast<size_t>(readerCount));
    std::vector<std::thread> readers;
    for (int i = 0; i < readerCount; ++i) {
        // The index is captured by value because the loop changes it; everything else is by
        // reference and outlives the threads, which are joined below.
        readers.emplace_back([&, i] {
            while (!quitting) {
                // The timeout bounds how long a reader with no frames takes to notice quitting.
                auto frame = queues[static_cast<size_t>(i)]->dequeue(20ms);
                if (!frame)
                    continue;
                // Reading one byte touches the shared pixels without adding a copy to the cost.
                // The frame is dropped at the end of the pass, which lets its buffer go back to
                // the extension's pool.
                auto& pixels = *frame->sample->imageBuffer();
                pixels.lock(media::LockFlags::readOnly);
                benchmark::DoNotOptimize(pixels.baseAddress()[0]);
                pixels.unlock(media::LockFlags::readOnly);
                if (measuring)
                    latencies[static_cast<size_t>(i)].push_back(
                        static_cast<double>(frame->receivedHostTimeNs - frame->hostTimeNs) / 1e6);
            }
        });
    }

    // The streams and readers are already running here, so the reference copy competes with the
    // same load.
    double memcpyMs = medianMemcpyMs();
    std::this_thread::sleep_for(300ms); // warm-up
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        measuring = true;
        std::this_thread::sleep_for(1500ms);
        measuring = false;
        // Measured, not assumed to be 1.5 s, since a sleep can overrun. It holds the last pass
        // only while latencies pile up over all passes, so the rate relies on Iterations(1).
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    quitting = true;
    for (auto& reader : readers)
        reader.join();

    std::vector<double> all;
    // The rate is that of the slowest reader: with 3000 and 2700 frames in 1.5 s it is 2700 / 1.5
    // = 1800.
    size_t fewest = SIZE_MAX;
    for (const auto& reader : latencies) {
        all.insert(all.end(), reader.begin(), reader.end());
        fewest = std::min(fewest, reader.size());
    }
    std::sort(all.begin(), all.end());
    state.counters["fps_per_reader"] = static_cast<double>(fewest) / seconds;
    state.counters["latency_median_ms"] = all.empty() ? 0 : all[all.size() / 2];
    state.counters["memcpy_1080p_ms"] = memcpyMs;
    queues.clear();
    connections.clear();
}

} // namespace

// The argument is the number of readers. The reported time is just the window length; the results
// are in the counters.
BENCHMARK(BM_FramesThroughService)->Arg(1)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
