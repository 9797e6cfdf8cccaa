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
// buffers are pulled from the authorised producer one at a time and the
// newest is handed to the device's ExtensionDeviceSource.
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
    void beginConsuming();
    void handleConsumed(std::shared_ptr<media::SampleBuffer> sample, uint64_t sequenceNumber,
                        const std::optional<camera::Error> &error);
    std::optional<camera::Client> client() const;

    std::shared_ptr<camera::Stream> stream_;
    const std::shared_ptr<camera::Device> device_;
    const std::vector<camera::StreamFormat> formats_;
    mutable std::mutex clientMutex_;
    std::optional<camera::Client> client_;
    std::atomic<bool> draining_ { false };
};

} // namespace tirnelo
