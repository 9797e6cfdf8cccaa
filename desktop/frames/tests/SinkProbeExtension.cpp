// A camera extension for the sink client's tests, published under the virtual camera's name in
// another letter case. It has PROBE_STREAM_COUNT streams; the second is a sink with room for one
// buffer, drained at once. Two device properties tell what arrived: 'fdur' the time scale of the
// last sample's duration (a duration of 1/fps gives fps) and 'fcnt' the number of samples.
#include <platform/camera/extension/Provider.h>
#include <platform/media/FourCC.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#ifndef PROBE_STREAM_COUNT
#error "PROBE_STREAM_COUNT must be defined"
#endif

namespace {

// Runs a camera provider with one device whose streams all report to the same device source.
// Starting a sink stream asks for one sample; the callback records it, reports it as output and
// asks for the next, until the stream is stopped. The totals live in the device source, so a test
// reads them as device properties, whichever stream took the samples in. Authorization has to come
// before the start, because it supplies the client that samples are pulled from.
const camera::PropertyKey kLastTimescaleKey = camera::customPropertyKey(media::fourCC("fdur"), media::fourCC("glob"), 0);
const camera::PropertyKey kSampleCountKey = camera::customPropertyKey(media::fourCC("fcnt"), media::fourCC("glob"), 0);

class ProbeDeviceSource final : public camera::DeviceSource {
public:
    camera::PropertyKeySet availableProperties() override { return { kLastTimescaleKey, kSampleCountKey }; }

    std::optional<camera::DeviceProperties> deviceProperties(const camera::PropertyKeySet &keys,
                                                             camera::Error *) override
    {
        camera::DeviceProperties answer;
        // Just the keys asked for are answered. The two values are loaded separately, so a query
        // during record() can pair an old value with a new one.
        if (keys.contains(kLastTimescaleKey))
            answer.setPropertyState(camera::PropertyState(lastTimescale_.load()), kLastTimescaleKey);
        if (keys.contains(kSampleCountKey))
            answer.setPropertyState(camera::PropertyState(sampleCount_.load()), kSampleCountKey);
        return answer;
    }

    bool setDeviceProperties(const camera::DeviceProperties &, camera::Error *) override { return true; }

    void record(const media::SampleBuffer &sample)
    {
        // The time scale is taken as it stands, not reduced to a rate: 1/30 gives 30, but the
        // equal duration 2/60 gives 60.
        lastTimescale_ = sample.duration().timescale;
        ++sampleCount_;
    }

private:
    // Both stay 0 until the first sample. They are atomic so that a property query needs no lock
    // against a sample callback.
    std::atomic<int64_t> lastTimescale_ = 0;
    std::atomic<int64_t> sampleCount_ = 0;
};

class ProbeStreamSource final : public camera::StreamSource, public std::enable_shared_from_this<ProbeStreamSource> {
public:
    ProbeStreamSource(std::string name, camera::StreamDirection direction, ProbeDeviceSource &deviceSource)
        : deviceSource_(deviceSource)
    {
        // The text ends in eleven zeros, so a one-digit index completes the last group of twelve:
        // the first stream's identifier ends in 0, the second's in 1. This holds for up to ten
        // streams.
        stream_ = camera::Stream::create(name, "5A0B7C1E-0000-4000-8000-00000000000" + std::to_string(index_++),
                                         direction, camera::StreamClockType::hostTime, *this);
    }

    const std::shared_ptr<camera::Stream> &stream() const { return stream_; }

    std::vector<camera::StreamFormat> formats() override
    {
        auto description = media::VideoFormatDescription::create(media::kPixelFormatBGRA, 640, 480);
        // Both frame durations are 1/30, so the single format has a fixed rate of 30 frames a
        // second.
        return { camera::StreamFormat(*description, media::Time::make(1, 30), media::Time::make(1, 30)) };
    }

    camera::PropertyKeySet availableProperties() override
    {
        return { camera::PropertyKeys::streamSinkBufferQueueSize,
                 camera::PropertyKeys::streamSinkBuffersRequiredForStartup };
    }

    std::optional<camera::StreamProperties> streamProperties(const camera::PropertyKeySet &keys,
                                                             camera::Error *) override
    {
        camera::StreamProperties answer;
        if (keys.contains(camera::PropertyKeys::streamSinkBufferQueueSize))
            answer.setSinkBufferQueueSize(1);
        if (keys.contains(camera::PropertyKeys::streamSinkBuffersRequiredForStartup))
            answer.setSinkBuffersRequiredForStartup(1);
        return answer;
    }

    bool setStreamProperties(const camera::StreamProperties &, camera::Error *) override { return true; }

    // startStream() is not told who the client is, so the client is remembered here for
    // consumeNext().
    bool authorizedToStartStream(const camera::Client &client) override
    {
        std::lock_guard guard(mutex_);
        client_ = client;
        return true;
    }

    bool startStream(camera::Error *) override
    {
        // For a source stream this is false, and the call below returns without asking for
        // anything.
        draining_ = stream_->direction() == camera::StreamDirection::sink;
        consumeNext();
        return true;
    }

    bool stopStream(camera::Error *) override
    {
        // Ends the chain at its next link: a request already pending may still deliver and be
        // counted, but consumeNext() then asks for no more.
        draining_ = false;
        return true;
    }

private:
    void consumeNext()
    {
        std::optional<camera::Client> client;
        {
            // The lock covers the copy alone. Held across the request below, it would deadlock if
            // the callback ran at once and came back here.
            std::lock_guard guard(mutex_);
            client = client_;
        }
        if (!draining_ || !client)
            return;
        // A pending request must not keep the source alive. This needs the source to be owned by a
        // shared_ptr, as main() arranges; otherwise the lock() in the callback would yield null.
        std::weak_ptr<ProbeStreamSource> weakSelf = weak_from_this();
        stream_->consumeSampleBufferFromClient(
            *client, [weakSelf](std::shared_ptr<media::SampleBuffer> sample, uint64_t sequence, uint32_t, bool,
                                std::optional<camera::Error>) {
                auto self = weakSelf.lock();
                if (!self)
                    return;
                if (sample) {
                    self->deviceSource_.record(*sample);
                    // The sample counts as output on arrival, so its sequence number is returned
                    // with the current host time.
                    self->stream_->notifyScheduledOutputChanged({ sequence, media::hostTimeNanoseconds() });
                }
                self->consumeNext();
            });
    }

    // Shared by all instances and not synchronised; main() creates the streams one after another.
    static inline int index_ = 0;
    ProbeDeviceSource &deviceSource_;
    std::shared_ptr<camera::Stream> stream_;
    // Guards client_ only; draining_ is atomic.
    std::mutex mutex_;
    std::optional<camera::Client> client_;
    std::atomic<bool> draining_ = false;
};

class ProbeProviderSource final : public camera::ProviderSource {
public:
    bool connectClient(const camera::Client &, camera::Error *) override { return true; }
    void disconnectClient(const camera::Client &) override {}
    camera::PropertyKeySet availableProperties() override { return {}; }
    std::optional<camera::ProviderProperties> providerProperties(const camera::PropertyKeySet &,
                                                                 camera::Error *) override
    {
        return camera::ProviderProperties();
    }
    bool setProviderProperties(const camera::ProviderProperties &, camera::Error *) override { return true; }
};

} // namespace

int main()
{
    ProbeProviderSource providerSource;
    // Declared before the streams and so destroyed after them, since they hold a plain reference
    // to it.
    ProbeDeviceSource deviceSource;
    auto provider = camera::Provider::create(providerSource);
    auto device = camera::Device::create("TIRNELO", "5A0B7C1E-0000-4000-8000-0000000000FF", std::nullopt, deviceSource);

    std::vector<std::shared_ptr<ProbeStreamSource>> streams;
    for (int i = 0; i < PROBE_STREAM_COUNT; ++i) {
        // A count of 1 gives no sink at all; a count of 3 gives source, sink, source.
        const auto direction = i == 1 ? camera::StreamDirection::sink : camera::StreamDirection::source;
        streams.push_back(std::make_shared<ProbeStreamSource>("Probe." + std::to_string(i), direction, deviceSource));
        camera::Error error;
        if (!device->addStream(streams.back()->stream(), &error)) {
            std::fprintf(stderr, "probe: %s\n", error.description.c_str());
            return 1;
        }
    }
    camera::Error error;
    if (!provider->addDevice(device, &error)) {
        std::fprintf(stderr, "probe: %s\n", error.description.c_str());
        return 1;
    }
    // Started only once the device and its streams are in place; a failure above exits with 1
    // before this point.
    camera::Provider::startService(provider);
    return camera::Provider::runUntilTerminated();
}
