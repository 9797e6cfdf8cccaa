#include "TirneloExtension/ExtensionProvider/SinkStreamSource.h"

#include "TirneloExtension/ExtensionProvider/ExtensionDeviceSource.h"
#include "TirneloExtension/ExtensionProvider/ExtensionLog.h"
#include "TirneloExtension/ExtensionProvider/StreamFormats.h"
#include "platform/media/Time.h"

namespace tirnelo {

namespace {

// What the sink declares to producers: one buffer in flight, and one is enough to start.
constexpr uint32_t kSinkBufferQueueSize = 1;
constexpr uint32_t kSinkBuffersRequiredForStartup = 1;

} // namespace

SinkStreamSource::SinkStreamSource(std::string localizedName, std::string streamID,
                                   std::shared_ptr<camera::Device> device)
    : device_(std::move(device)), formats_(catalogStreamFormats())
{
    stream_ = camera::Stream::create(std::move(localizedName), std::move(streamID), camera::StreamDirection::sink,
                                     camera::StreamClockType::hostTime, *this);
}

camera::PropertyKeySet SinkStreamSource::availableProperties()
{
    return { camera::PropertyKeys::streamActiveFormatIndex, camera::PropertyKeys::streamSinkBufferQueueSize,
             camera::PropertyKeys::streamSinkBuffersRequiredForStartup };
}

std::optional<camera::StreamProperties> SinkStreamSource::streamProperties(const camera::PropertyKeySet &keys,
                                                                           camera::Error *)
{
    camera::StreamProperties answer;
    if (keys.contains(camera::PropertyKeys::streamActiveFormatIndex))
        answer.setActiveFormatIndex(0);
    if (keys.contains(camera::PropertyKeys::streamSinkBufferQueueSize))
        answer.setSinkBufferQueueSize(kSinkBufferQueueSize);
    if (keys.contains(camera::PropertyKeys::streamSinkBuffersRequiredForStartup))
        answer.setSinkBuffersRequiredForStartup(kSinkBuffersRequiredForStartup);
    return answer;
}

bool SinkStreamSource::setStreamProperties(const camera::StreamProperties &, camera::Error *)
{
    // The sink takes whatever the producer sends; its format index stays 0.
    return true;
}

bool SinkStreamSource::authorizedToStartStream(const camera::Client &client)
{
    std::lock_guard lock(clientMutex_);
    client_ = client;
    return true;
}

bool SinkStreamSource::startStream(camera::Error *)
{
    auto deviceSource = ExtensionDeviceSource::of(*device_);
    if (!deviceSource)
        return true;
    deviceSource->producerStarted();
    draining_.store(true);
    beginConsuming();
    return true;
}

bool SinkStreamSource::stopStream(camera::Error *)
{
    draining_.store(false);
    if (auto deviceSource = ExtensionDeviceSource::of(*device_))
        deviceSource->producerStopped();
    return true;
}

std::optional<camera::Client> SinkStreamSource::client() const
{
    std::lock_guard lock(clientMutex_);
    return client_;
}

void SinkStreamSource::beginConsuming()
{
    const std::optional<camera::Client> producer = client();
    if (!draining_.load() || !producer)
        return;
    std::weak_ptr<SinkStreamSource> weakSelf = weak_from_this();
    stream_->consumeSampleBufferFromClient(*producer,
                                           [weakSelf](std::shared_ptr<media::SampleBuffer> sample,
                                                      uint64_t sequenceNumber, uint32_t, bool,
                                                      std::optional<camera::Error> error) {
                                               if (auto self = weakSelf.lock())
                                                   self->handleConsumed(std::move(sample), sequenceNumber, error);
                                           });
}

void SinkStreamSource::handleConsumed(std::shared_ptr<media::SampleBuffer> sample, uint64_t sequenceNumber,
                                      const std::optional<camera::Error> &error)
{
    if (sample) {
        if (auto deviceSource = ExtensionDeviceSource::of(*device_))
            deviceSource->storeSinkBuffer(std::move(sample));
        stream_->notifyScheduledOutputChanged({ sequenceNumber, media::hostTimeNanoseconds() });
    }
    if (error)
        extensionLog().error("Sink consume error: " + error->localizedDescription());
    beginConsuming();
}

} // namespace tirnelo
