#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera/extension/Device.h"
#include "platform/camera/extension/Sources.h"
#include "platform/camera/extension/Stream.h"

namespace tirnelo {

// "Tirnelo.Input", the stream a producer feeds. While it is started, sample
// buffers are pulled one at a time from the producer that started it last,
// and the newest is handed to the device's ExtensionDeviceSource. Producers
// that started it earlier wait their turn: when the newest stops, the one
// started before it is pulled again.
//
// Its calls come on the extension's connection thread, pull completions too.
class SinkStreamSource final : public camera::StreamSource, public std::enable_shared_from_this<SinkStreamSource> {
public:
    SinkStreamSource(std::string localizedName, std::string streamID, std::shared_ptr<camera::Device> device);

    const std::shared_ptr<camera::Stream> &stream() const { return stream_; }

    std::vector<camera::StreamFormat> formats() override { return formats_; }
    camera::PropertyKeySet availableProperties() override;
    std::optional<camera::StreamProperties> streamProperties(const camera::PropertyKeySet &keys,
                                                             camera::Error *error) override;
    bool setStreamProperties(const camera::StreamProperties &properties, camera::Error *error) override;
    bool authorizedToStartStream(const camera::Client &client) override;
    bool startStream(camera::Error *error) override;
    bool stopStream(camera::Error *error) override;

private:
    // A producer that started the stream; `starts` tells a pull that ended
    // at a stop from one that crossed a stop and a new start.
    struct Producer {
        camera::Client client;
        uint64_t starts = 0;
    };

    void beginConsuming();
    void handleConsumed(const camera::Client &from, uint64_t startsWhenAsked, std::shared_ptr<media::SampleBuffer> sample,
                        uint64_t sequenceNumber, const std::optional<camera::Error> &error);

    std::shared_ptr<camera::Stream> stream_;
    const std::shared_ptr<camera::Device> device_;
    const std::vector<camera::StreamFormat> formats_;

    std::mutex mutex_;
    std::optional<camera::Client> authorized_; // whose start comes next
    std::vector<Producer> producers_;          // oldest first; the last one is pulled
    std::vector<uint32_t> pulling_;            // clients with a pull in flight
    uint64_t starts_ = 0;                      // every start so far
    int started_ = 0;                          // starts not yet matched by a stop
};

} // namespace tirnelo
