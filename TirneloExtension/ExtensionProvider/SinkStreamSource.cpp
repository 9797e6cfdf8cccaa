/*
 * Takes frames from the producers that feed the sink stream and passes them to the device source.
 * authorizedToStartStream() notes the client, startStream() lists it as the newest producer, and
 * beginConsuming() asks it for one frame. handleConsumed() receives the result, stores the frame
 * if its producer is still the newest and calls beginConsuming() again, which keeps the loop going
 * until the last stop. The producer list, the pulls in flight and the counts share one mutex,
 * which is released before calls to the stream or the device source.
 */
#include "TirneloExtension/ExtensionProvider/SinkStreamSource.h"

#include "TirneloExtension/ExtensionProvider/ExtensionDeviceSource.h"
#include "TirneloExtension/ExtensionProvider/ExtensionLog.h"
#include "TirneloExtension/ExtensionProvider/StreamFormats.h"
#include "platform/media/Time.h"

#include <algorithm>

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
    // Created in the body because the stream takes this object as its source.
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
    std::lock_guard lock(mutex_);
    // startStream() is not told who starts, so the client is kept here for it. A later
    // authorization replaces an earlier one.
    authorized_ = client;
    return true;
}

bool SinkStreamSource::startStream(camera::Error *)
{
    auto deviceSource = ExtensionDeviceSource::of(*device_);
    if (!deviceSource)
        return true;
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        if (!authorized_)
            return true;
        // A client that starts again moves to the end with a new number and is not listed twice.
        // With A(1) and B(2), another start by A gives B(2), A(3), and A is pulled.
        std::erase_if(producers_, [&](const Producer &p) { return p.client == *authorized_; });
        producers_.push_back({ *authorized_, ++starts_ });
        first = started_++ == 0;
    }
    // Only the step from 0 to 1 reports a producer; further starts change just who is pulled.
    if (first)
        deviceSource->producerStarted();
    // Called after the lock has ended, since beginConsuming() takes the same mutex and it is not
    // recursive.
    beginConsuming();
    return true;
}

bool SinkStreamSource::stopStream(camera::Error *)
{
    // Which producer stopped shows when its pull ends without a frame; only
    // the last stop ends the feed.
    {
        std::lock_guard lock(mutex_);
        // The test for 0 comes first, so a stop without a start does not push the count below 0.
        // With two starts, the first stop leaves 1 and the feed goes on.
        if (started_ == 0 || --started_ > 0)
            return true;
        // The pulls in flight stay listed, because each one removes itself when it completes.
        producers_.clear();
    }
    if (auto deviceSource = ExtensionDeviceSource::of(*device_))
        deviceSource->producerStopped();
    return true;
}

void SinkStreamSource::beginConsuming()
{
    std::optional<Producer> producer;
    {
        std::lock_guard lock(mutex_);
        if (started_ == 0 || producers_.empty())
            return;
        producer = producers_.back();
        // Keeps it to one pull for each client. A producer that restarts before its old pull has
        // ended gets its next one from handleConsumed().
        if (std::find(pulling_.begin(), pulling_.end(), producer->client.clientID()) != pulling_.end())
            return; // its pull is on its way already
        pulling_.push_back(producer->client.clientID());
    }
    // A pull can stay open for long, so it holds only a weak reference. The start number goes with
    // it, to be compared when it ends.
    std::weak_ptr<SinkStreamSource> weakSelf = weak_from_this();
    stream_->consumeSampleBufferFromClient(
        producer->client,
        [weakSelf, from = producer->client, starts = producer->starts](std::shared_ptr<media::SampleBuffer> sample,
                                                                       uint64_t sequenceNumber, uint32_t, bool,
                                                                       std::optional<camera::Error> error) {
            if (auto self = weakSelf.lock())
                self->handleConsumed(from, starts, std::move(sample), sequenceNumber, error);
        });
}

void SinkStreamSource::handleConsumed(const camera::Client &from, uint64_t startsWhenAsked,
                                      std::shared_ptr<media::SampleBuffer> sample, uint64_t sequenceNumber,
                                      const std::optional<camera::Error> &error)
{
    bool shown = false;
    {
        std::lock_guard lock(mutex_);
        // Must come before the beginConsuming() below, which would otherwise find this client
        // still listed and end the loop.
        std::erase(pulling_, from.clientID());
        // Example: a pull asked at start 1 ends empty after its producer stopped and came back as
        // start 2. The numbers differ, so the producer stays listed.
        auto producer = std::find_if(producers_.begin(), producers_.end(),
                                     [&](const Producer &p) { return p.client == from; });
        // A pull ends without a frame or an error when its producer stopped
        // or left; unless it started again since.
        if (!sample && !error && producer != producers_.end() && producer->starts == startsWhenAsked)
            producers_.erase(producer);
        // A frame from a producer that is no longer the newest is not shown.
        shown = sample && !producers_.empty() && producers_.back().client == from;
    }
    if (shown) {
        if (auto deviceSource = ExtensionDeviceSource::of(*device_))
            deviceSource->storeSinkBuffer(std::move(sample));
        // Tells the stream which frame was taken and when; a frame that was not shown is not
        // reported.
        stream_->notifyScheduledOutputChanged({ sequenceNumber, media::hostTimeNanoseconds() });
    }
    if (error)
        extensionLog().error("Sink consume error: " + error->localizedDescription());
    // Asks whichever producer is the newest now, which may be an older one whose turn has come
    // back. After the last stop this does nothing.
    beginConsuming();
}

} // namespace tirnelo
