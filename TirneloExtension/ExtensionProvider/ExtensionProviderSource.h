#pragma once

#include <memory>

#include "platform/camera/extension/Provider.h"
#include "platform/camera/extension/Sources.h"

namespace tirnelo {

class ExtensionDeviceSource;

// The provider of the "Tirnelo" camera: accepts every client and names its
// manufacturer. Owns the provider and the device source.
class ExtensionProviderSource final : public camera::ProviderSource {
public:
    // Publishes the device on a new provider; stops the process when the
    // device cannot be added.
    ExtensionProviderSource();
    ~ExtensionProviderSource() override;

    const std::shared_ptr<camera::Provider> &provider() const { return provider_; }
    ExtensionDeviceSource &deviceSource() const { return *deviceSource_; }

    bool connectClient(const camera::Client &client, camera::Error *error) override;
    void disconnectClient(const camera::Client &client) override;
    camera::PropertyKeySet availableProperties() override;
    std::optional<camera::ProviderProperties> providerProperties(const camera::PropertyKeySet &keys,
                                                                 camera::Error *error) override;
    bool setProviderProperties(const camera::ProviderProperties &properties, camera::Error *error) override;

private:
    std::shared_ptr<camera::Provider> provider_;
    std::shared_ptr<ExtensionDeviceSource> deviceSource_;
};

} // namespace tirnelo
