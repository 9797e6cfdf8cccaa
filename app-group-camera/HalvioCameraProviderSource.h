#pragma once

#include <memory>

#include "app-group-camera/HalvioCameraDeviceSource.h"
#include "app-group-camera/HalvioCameraStreamSource.h"
#include "platform/camera/extension/Device.h"
#include "platform/camera/extension/Sources.h"
#include "platform/camera/extension/Stream.h"

namespace halvio {

// The provider of "Halvio Camera": accepts every client, offers no
// properties. Owns the device and its one stream with their sources; both
// get new random identifiers in every process.
class HalvioCameraProviderSource final : public camera::ProviderSource {
public:
    HalvioCameraProviderSource();

    const std::shared_ptr<camera::Device> &device() const { return device_; }
    const std::shared_ptr<camera::Stream> &stream() const { return stream_; }

    bool connectClient(const camera::Client &, camera::Error *) override { return true; }
    void disconnectClient(const camera::Client &) override { }
    camera::PropertyKeySet availableProperties() override { return {}; }
    std::optional<camera::ProviderProperties> providerProperties(const camera::PropertyKeySet &,
                                                                 camera::Error *) override
    {
        return camera::ProviderProperties();
    }
    bool setProviderProperties(const camera::ProviderProperties &, camera::Error *) override { return true; }

private:
    std::unique_ptr<HalvioCameraDeviceSource> deviceSource_;
    std::shared_ptr<HalvioCameraStreamSource> streamSource_;
    std::shared_ptr<camera::Device> device_;
    std::shared_ptr<camera::Stream> stream_;
};

} // namespace halvio
