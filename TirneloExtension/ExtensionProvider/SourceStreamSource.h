/*
 * Declares a stream source that owns its camera::Stream and answers that stream's callbacks. The
 * format list and the device are fixed at construction. The active format index is the state that
 * changes afterwards, and it is atomic so that property reads and writes may come from different
 * threads.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/camera/extension/Device.h"
#include "platform/camera/extension/Sources.h"
#include "platform/camera/extension/Stream.h"

namespace tirnelo {

// "Tirnelo.Video", the stream camera applications read. Starts, stops and
// format choices go to the device's ExtensionDeviceSource.
class SourceStreamSource final : public camera::StreamSource {
public:
    SourceStreamSource(std::string localizedName, std::string streamID, std::shared_ptr<camera::Device> device);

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
    // Created with a reference to this object, so the object must stay alive and in place while
    // the stream can call it. The atomic member below already rules out copying and moving.
    std::shared_ptr<camera::Stream> stream_;
    const std::shared_ptr<camera::Device> device_;
    const std::vector<camera::StreamFormat> formats_;
    // Always a valid catalog index.
    std::atomic<int64_t> activeFormatIndex_ { 0 };
};

} // namespace tirnelo
