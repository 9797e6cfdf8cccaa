// camera-test-extension: a small camera extension for the service's tests
// and demos. It publishes one device with a source stream ("Test.Video") and
// a sink stream ("Test.Input", queue size 1).
//
// While readers have the source stream started it sends frames at the
// active format's rate (or $HALVIO_TEST_EXTENSION_FPS): the newest producer
// frame from the sink stream when there is one, otherwise a generated
// picture whose first pixel holds the frame number. Device properties:
//   4cc_xfrm_glob_0000  a settable 32-bit integer
//   4cc_rdrs_glob_0000  outstanding source stream starts (readers)
//   4cc_cons_glob_0000  producer frames consumed so far
//   4cc_clnt_glob_0000  clients connected to the provider
// $HALVIO_TEST_EXTENSION_NAME and _UID rename the device;
// $HALVIO_TEST_EXTENSION_SINK_PAUSE_MS waits that long before each pull after
// the first, so a producer's queue stays full for a while.
#include "platform/camera/extension/Provider.h"
#include "platform/media/FourCC.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/SampleBuffer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

using namespace camera;
using media::fourCC;

namespace {

// Runs a virtual camera whose output can be fed by its own input stream. Framework calls only
// change counters, flags and the selected format, while a worker thread in TestDevice reads that
// state under the device's mutex and sends the frames. On the input side, each completed pull
// hands its sample to the device and asks for the next one, forming a chain that lasts while the
// sink is started. The device owns both stream sources, which refer back to it, and the provider
// owns the device. Streams must therefore exist before the worker starts, and the service must
// stop before the provider goes away.
const PropertyKey kTransformKey = customPropertyKey(fourCC("xfrm"), fourCC("glob"), 0);
const PropertyKey kReadersKey = customPropertyKey(fourCC("rdrs"), fourCC("glob"), 0);
const PropertyKey kConsumedKey = customPropertyKey(fourCC("cons"), fourCC("glob"), 0);
const PropertyKey kClientsKey = customPropertyKey(fourCC("clnt"), fourCC("glob"), 0);
// Kept outside the classes because the provider counts clients and the device reports the number,
// and the device has no reference to its provider. It is atomic since it is not covered by the
// device's mutex.
std::atomic<int> connectedClients{0};

// A variable that is set but empty counts as unset and gives the fallback.
std::string environmentOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// The order matters, as clients choose a format by its index: 0 is the default and 2 is the 1920
// by 1080 one. Both durations given are 1/30 second, so no format offers a range of rates.
std::vector<StreamFormat> testFormats()
{
    std::vector<StreamFormat> formats;
    struct Entry {
        uint32_t pixelFormat;
        int32_t width, height;
    } entries[] = {{media::kPixelFormatBGRA, 320, 240},
                   {media::kPixelFormat420v, 320, 240},
                   {media::kPixelFormatBGRA, 1920, 1080}};
    for (const auto& entry : entries) {
        auto description = media::VideoFormatDescription::create(entry.pixelFormat, entry.width, entry.height);
        formats.emplace_back(*description, media::Time::make(1, 30), media::Time::make(1, 30));
    }
    return formats;
}

class TestDevice;

// Holds no streaming state of its own and passes calls to the device. The methods that use the
// device are defined further down, where TestDevice is a complete type.
class SourceStream : public StreamSource {
public:
    explicit SourceStream(TestDevice& device) : device_(device) {}
    std::vector<StreamFormat> formats() override { return testFormats(); }
    PropertyKeySet availableProperties() override
    {
        return {PropertyKeys::streamActiveFormatIndex, PropertyKeys::streamFrameDuration};
    }
    std::optional<StreamProperties> streamProperties(const PropertyKeySet& keys, Error*) override;
    bool setStreamProperties(const StreamProperties& properties, Error*) override;
    bool authorizedToStartStream(const Client&) override { return true; }
    bool startStream(Error*) override;
    bool stopStream(Error*) override;

    // Filled in by TestDevice's constructor, because creating the stream needs this source to
    // exist first.
    std::shared_ptr<Stream> stream;

private:
    TestDevice& device_;
};

// Pulls producer frames one at a time. startStream makes the first pull and each completion leads
// to the next, either directly or, when a pause is set, through the pacer thread.
class SinkStream : public StreamSource {
public:
    explicit SinkStream(TestDevice& device)
        : device_(device), pause_(std::atoi(environmentOr("HALVIO_TEST_EXTENSION_SINK_PAUSE_MS", "0").c_str()))
    {
        // Text that is not a number reads as 0 and gives no pacer. The thread is started in the
        // constructor body, when the mutex, condition and flags it uses have been initialised.
        if (pause_ > 0)
            pacer_ = std::thread([this] { pace(); });
    }
    ~SinkStream() override
    {
        {
            // Set under the mutex so that pace() cannot test the flag, miss the notification and
            // sleep on, which would leave the join below waiting.
            std::lock_guard lock(mutex_);
            quitting_ = true;
        }
        paced_.notify_all();
        if (pacer_.joinable())
            pacer_.join();
    }
    std::vector<StreamFormat> formats() override { return testFormats(); }
    PropertyKeySet availableProperties() override
    {
        return {PropertyKeys::streamActiveFormatIndex, PropertyKeys::streamSinkBufferQueueSize,
                PropertyKeys::streamSinkBuffersRequiredForStartup};
    }
    std::optional<StreamProperties> streamProperties(const PropertyKeySet& keys, Error*) override
    {
        StreamProperties answer;
        if (keys.contains(PropertyKeys::streamActiveFormatIndex))
            answer.setActiveFormatIndex(0);
        if (keys.contains(PropertyKeys::streamSinkBufferQueueSize))
            answer.setSinkBufferQueueSize(1);
        if (keys.contains(PropertyKeys::streamSinkBuffersRequiredForStartup))
            answer.setSinkBuffersRequiredForStartup(1);
        return answer;
    }
    bool setStreamProperties(const StreamProperties&, Error*) override { return true; }
    bool authorizedToStartStream(const Client& client) override
    {
        // startStream is not told who is starting, so the client is remembered here for the pulls.
        // Authorization must come before the start, and a later client replaces an earlier one.
        std::lock_guard lock(mutex_);
        client_ = client;
        return true;
    }
    bool startStream(Error*) override
    {
        // Must be set before the first pull, since consumeNext returns at once while it is false.
        draining_ = true;
        consumeNext();
        return true;
    }
    bool stopStream(Error*) override
    {
        // Does not cancel a pull already under way. Its callback still delivers its sample, and
        // the chain then ends at the check in consumeNext.
        draining_ = false;
        return true;
    }

    std::shared_ptr<Stream> stream;

private:
    void consumeNext();
    void consumeLater();
    void pace();

    TestDevice& device_;
    const int pause_;
    std::mutex mutex_;
    std::condition_variable paced_;
    // A flag and not a count: requests that arrive before the pacer takes one merge into a single
    // pull.
    bool pullWanted_ = false;
    bool quitting_ = false;
    std::thread pacer_;
    std::optional<Client> client_;
    // Atomic because consumeNext reads it without holding the mutex.
    std::atomic<bool> draining_{false};
};

// Joins the two streams. mutex_ guards the format, counters, transform and latest producer frame,
// which the framework's calls share with the worker thread.
class TestDevice : public DeviceSource {
public:
    TestDevice()
        : source_(*this), sink_(*this), fixedFps_(std::atoi(environmentOr("HALVIO_TEST_EXTENSION_FPS", "0").c_str()))
    {
        device = Device::create(environmentOr("HALVIO_TEST_EXTENSION_NAME", "Test Camera"),
                                environmentOr("HALVIO_TEST_EXTENSION_UID", "7C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F"),
                                std::nullopt, *this);
        source_.stream = Stream::create("Test.Video", "0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9", StreamDirection::source,
                                        StreamClockType::hostTime, source_);
        sink_.stream = Stream::create("Test.Input", "9F8E7D6C-5B4A-4938-A726-1504F3E2D1C0", StreamDirection::sink,
                                      StreamClockType::hostTime, sink_);
        Error error;
        if (!device->addStream(source_.stream, &error) || !device->addStream(sink_.stream, &error)) {
            std::fprintf(stderr, "camera-test-extension: Failed to add stream: %s\n", error.description.c_str());
            std::exit(1);
        }
        // Started last, because run() sends through source_.stream, which has to be set by then.
        worker_ = std::thread([this] { run(); });
    }

    ~TestDevice() override
    {
        {
            // Both waits in run() test this flag, so the worker leaves without sitting out the
            // frame interval. Joining it here keeps it from touching members that are being
            // destroyed.
            std::lock_guard lock(mutex_);
            quitting_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

    PropertyKeySet availableProperties() override
    {
        return {PropertyKeys::deviceTransportType, PropertyKeys::deviceModel, kTransformKey, kReadersKey,
                kConsumedKey, kClientsKey};
    }

    std::optional<DeviceProperties> deviceProperties(const PropertyKeySet& keys, Error*) override
    {
        // Held for the whole answer so that the transform, reader and consumed values belong to
        // one moment. Only the keys asked for are filled in.
        std::lock_guard lock(mutex_);
        DeviceProperties answer;
        if (keys.contains(PropertyKeys::deviceTransportType))
            answer.setTransportType(kTransportTypeVirtual);
        if (keys.contains(PropertyKeys::deviceModel))
            answer.setModel("Test Model");
        if (keys.contains(kTransformKey))
            answer.setPropertyState(PropertyState(int64_t{transform_}), kTransformKey);
        if (keys.contains(kReadersKey))
            answer.setPropertyState(PropertyState(int64_t{readers_}), kReadersKey);
        if (keys.contains(kConsumedKey))
            answer.setPropertyState(PropertyState(int64_t{consumed_}), kConsumedKey);
        if (keys.contains(kClientsKey))
            answer.setPropertyState(PropertyState(int64_t{connectedClients.load()}), kClientsKey);
        return answer;
    }

    // Takes only the transform. A missing or non-numeric value leaves it unchanged and still
    // reports success.
    bool setDeviceProperties(const DeviceProperties& properties, Error*) override
    {
        const auto* state = properties.propertyState(kTransformKey);
        if (!state || !isNumber(state->value()))
            return true;
        std::lock_guard lock(mutex_);
        transform_ = static_cast<int32_t>(*numberValue(state->value()));
        return true;
    }

    int64_t activeFormatIndex()
    {
        std::lock_guard lock(mutex_);
        return formatIndex_;
    }

    void selectFormat(int64_t index)
    {
        std::lock_guard lock(mutex_);
        // An index outside the list selects format 0: with three formats, 2 is kept while 3 and -1
        // become 0. This keeps the at() call in run() from throwing.
        formatIndex_ = index >= 0 && index < static_cast<int64_t>(testFormats().size()) ? index : 0;
    }

    void startStreaming()
    {
        std::lock_guard lock(mutex_);
        // Starts are counted, so frames flow until each one has been matched by a stop. The
        // notification wakes a worker that is idle for lack of readers.
        ++readers_;
        wake_.notify_all();
    }

    void stopStreaming()
    {
        std::lock_guard lock(mutex_);
        // The counter is unsigned, so an extra stop at 0 would wrap to 4294967295 and keep the
        // worker sending. No wake-up is needed, as the worker sees the 0 on its next pass.
        readers_ = readers_ > 0 ? readers_ - 1 : 0;
    }

    void producerFrame(std::shared_ptr<media::SampleBuffer> sample)
    {
        std::lock_guard lock(mutex_);
        // Only the newest frame is kept, though every one is counted. Nothing clears it, so after
        // the first producer frame the generated picture does not return, and the last frame
        // repeats when the producer stops.
        latestProducerFrame_ = std::move(sample);
        ++consumed_;
    }

    std::shared_ptr<Device> device;

private:
    // Holds the lock while reading shared state and while waiting, but releases it to copy, draw
    // and send, so property calls and stops are not held up by a frame.
    void run()
    {
        std::unique_ptr<media::PixelBufferPool> pool;
        uint64_t frameNumber = 0;
        auto next = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        while (!quitting_) {
            if (readers_ == 0) {
                wake_.wait(lock, [this] { return quitting_ || readers_ > 0; });
                // Restarts the schedule after an idle spell. With the old deadline the worker
                // would send a burst of frames to make up for the time without readers.
                next = std::chrono::steady_clock::now();
                continue;
            }
            auto format = testFormats().at(static_cast<size_t>(formatIndex_));
            const auto& description = format.formatDescription();
            // This copy of the pointer keeps the sample alive once the lock is released, even if
            // producerFrame() replaces it meanwhile.
            auto producerFrame = latestProducerFrame_;
            lock.unlock();

            std::shared_ptr<media::SampleBuffer> sample;
            auto now = media::hostTimeNow();
            // Taken afresh on each pass, so a producer frame that is sent several times carries a
            // new time each time.
            media::SampleTimingInfo timing{media::Time::make(1, 30), now, media::Time::invalid()};
            if (producerFrame) {
                sample = producerFrame->copyWithNewTiming(timing);
            } else {
                // The pool is reused from frame to frame and rebuilt only when the selected pixel
                // format or size has changed.
                if (!pool || pool->pixelFormat() != description.pixelFormat()
                    || pool->width() != static_cast<uint32_t>(description.width())
                    || pool->height() != static_cast<uint32_t>(description.height()))
                    pool = media::PixelBufferPool::create(description.pixelFormat(), description.width(),
                                                          description.height());
                // When no buffer is returned, this frame is skipped with a message and the loop
                // keeps its pace.
                auto [status, buffer] = pool->createPixelBuffer({.allocationThreshold = 5});
                if (buffer) {
                    draw(*buffer, frameNumber);
                    sample = media::SampleBuffer::create(buffer, description, timing).sample;
                } else {
                    std::fprintf(stderr, "camera-test-extension: Out of pixel buffers: %d\n",
                                 static_cast<int>(status));
                }
            }
            if (sample)
                source_.stream->send(*sample, kDiscontinuityNone, media::hostTimeNanoseconds());
            // Advances for skipped and producer frames too, so the numbers in generated pictures
            // can have gaps.
            ++frameNumber;

            int fps = fixedFps_ > 0 ? fixedFps_ : 30;
            // Steps from the previous deadline, not from the current time, so drawing time and
            // late wake-ups do not add up. At 30 frames per second a step is 33333333 ns; after an
            // overrun the next waits are shorter or return at once until the schedule is met.
            next += std::chrono::nanoseconds(1'000'000'000 / fps);
            lock.lock();
            // A new reader's notification also wakes this wait, but the predicate sends it back to
            // sleep, so extra readers do not speed up the frames.
            wake_.wait_until(lock, next, [this] { return quitting_; });
        }
    }

    // Fills plane 0 with a vertical ramp and any other plane with 128, which is neutral chroma in
    // 420v. With 240 rows, row 0 gets 0, row 120 gets 127 and row 239 gets 253.
    static void draw(media::PixelBuffer& buffer, uint64_t frameNumber)
    {
        buffer.lock(media::LockFlags::readWrite);
        for (size_t plane = 0; plane < buffer.planeCount(); ++plane) {
            uint8_t* base = buffer.baseAddressOfPlane(plane);
            for (uint32_t row = 0; row < buffer.heightOfPlane(plane); ++row)
                std::memset(base + size_t{row} * buffer.bytesPerRowOfPlane(plane),
                            plane == 0 ? static_cast<int>(row * 255 / buffer.heightOfPlane(plane)) : 128,
                            buffer.bytesPerRowOfPlane(plane));
        }
        // Written after the fill, which would overwrite it. The number takes eight bytes, that is
        // two BGRA pixels or eight luma samples, in the machine's byte order.
        std::memcpy(buffer.baseAddressOfPlane(0), &frameNumber, sizeof frameNumber);
        buffer.unlock(media::LockFlags::readWrite);
    }

    SourceStream source_;
    SinkStream sink_;
    const int fixedFps_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread worker_;
    bool quitting_ = false;
    int64_t formatIndex_ = 0;
    int32_t transform_ = 0;
    uint32_t readers_ = 0;
    uint32_t consumed_ = 0;
    std::shared_ptr<media::SampleBuffer> latestProducerFrame_;
};

std::optional<StreamProperties> SourceStream::streamProperties(const PropertyKeySet& keys, Error*)
{
    StreamProperties answer;
    if (keys.contains(PropertyKeys::streamActiveFormatIndex))
        answer.setActiveFormatIndex(device_.activeFormatIndex());
    if (keys.contains(PropertyKeys::streamFrameDuration))
        answer.setFrameDuration(media::Time::make(1, 30));
    return answer;
}

bool SourceStream::setStreamProperties(const StreamProperties& properties, Error*)
{
    // Only the format index is taken and other properties are ignored. The worker picks up the
    // change on its next pass.
    if (auto index = properties.activeFormatIndex())
        device_.selectFormat(*index);
    return true;
}

bool SourceStream::startStream(Error*)
{
    device_.startStreaming();
    return true;
}

bool SourceStream::stopStream(Error*)
{
    device_.stopStreaming();
    return true;
}

void SinkStream::consumeNext()
{
    std::optional<Client> client;
    {
        // The lock covers only the copy. consumeLater takes the same non-recursive mutex, so
        // holding it across the consume call would deadlock if the callback ran inside that call.
        std::lock_guard lock(mutex_);
        client = client_;
    }
    if (!draining_ || !client)
        return;
    stream->consumeSampleBufferFromClient(
        *client, [this](std::shared_ptr<media::SampleBuffer> sample, uint64_t sequence, uint32_t, bool,
                        std::optional<Error> error) {
            // The sample is stored and counted before its sequence number is reported, so the
            // consumed property already includes a frame by the time its output is announced.
            if (sample) {
                device_.producerFrame(sample);
                stream->notifyScheduledOutputChanged({sequence, media::hostTimeNanoseconds()});
            }
            if (error)
                std::fprintf(stderr, "camera-test-extension: Sink consume error: %s\n", error->description.c_str());
            // Asks for the next pull after an error as well; what ends the chain is the draining_
            // check in consumeNext.
            consumeLater();
        });
}

// With a pause set, only raises the flag for the pacer, so the thread that runs the callback is
// not blocked for the pause.
void SinkStream::consumeLater()
{
    if (pause_ <= 0)
        return consumeNext();
    {
        std::lock_guard lock(mutex_);
        pullWanted_ = true;
    }
    paced_.notify_all();
}

void SinkStream::pace()
{
    std::unique_lock lock(mutex_);
    while (!quitting_) {
        paced_.wait(lock, [this] { return quitting_ || pullWanted_; });
        if (quitting_)
            break;
        // Cleared before the pause, so a request made during the pause or the pull is kept for the
        // next round.
        pullWanted_ = false;
        // Waits on the condition, not in a plain sleep, so that the destructor can cut a long
        // pause short.
        paced_.wait_for(lock, std::chrono::milliseconds(pause_), [this] { return quitting_; });
        // consumeNext locks the same mutex, so it has to be released around the call.
        lock.unlock();
        consumeNext();
        lock.lock();
    }
}

class TestProvider : public ProviderSource {
public:
    TestProvider()
    {
        provider = Provider::create(*this);
        Error error;
        // device_ is a member and so is fully built, streams included, before this constructor
        // body runs.
        if (!provider->addDevice(device_.device, &error)) {
            std::fprintf(stderr, "camera-test-extension: Failed to add device: %s\n", error.description.c_str());
            std::exit(1);
        }
    }
    // Accepts every client; the count is what the device reports under kClientsKey.
    bool connectClient(const Client&, Error*) override
    {
        ++connectedClients;
        return true;
    }
    void disconnectClient(const Client&) override { --connectedClients; }
    PropertyKeySet availableProperties() override { return {PropertyKeys::providerManufacturer}; }
    std::optional<ProviderProperties> providerProperties(const PropertyKeySet& keys, Error*) override
    {
        ProviderProperties answer;
        if (keys.contains(PropertyKeys::providerManufacturer))
            answer.setManufacturer("Halvio Test");
        return answer;
    }
    bool setProviderProperties(const ProviderProperties&, Error*) override { return true; }

    std::shared_ptr<Provider> provider;

private:
    TestDevice device_;
};

} // namespace

int main()
{
    // Declared first so that it outlives the service: the provider calls back into this object,
    // and stopService runs before it is destroyed.
    TestProvider source;
    Provider::startService(source.provider);
    int status = Provider::runUntilTerminated();
    Provider::stopService(source.provider);
    return status;
}
