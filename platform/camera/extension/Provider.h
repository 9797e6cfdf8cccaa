// The extension side of the camera service.
//
// An extension process creates one Provider for its ProviderSource, adds its
// devices (each with its streams) and hands the provider to the service:
//
//   auto provider = Provider::create(providerSource);
//   provider->addDevice(device, &error);
//   Provider::startService(provider);
//   int status = Provider::runUntilTerminated();   // or run a main loop of its own
//   Provider::stopService(provider);
//
// startService() connects to the camera service on a thread of its own and
// keeps connecting: when the service restarts, the provider publishes its
// devices again. All source calls (properties, start and stop, client connect
// and disconnect, consume completions) arrive on that thread. When the
// connection drops, every stream start still outstanding is answered with a
// stop, so counts of readers never stay raised by a service that went away.
#pragma once

#include "platform/camera/extension/Device.h"
#include "platform/camera/extension/Sources.h"

#include <memory>
#include <mutex>
#include <vector>

namespace camera {

class ExtensionLink;

class Provider : public std::enable_shared_from_this<Provider> {
public:
    static std::shared_ptr<Provider> create(ProviderSource& source);
    ~Provider();

    bool addDevice(const std::shared_ptr<Device>& device, Error* error);
    bool removeDevice(const std::shared_ptr<Device>& device, Error* error);
    std::vector<std::shared_ptr<Device>> devices() const;
    ProviderSource& source() const { return source_; }

    static void startService(const std::shared_ptr<Provider>& provider);
    static void stopService(const std::shared_ptr<Provider>& provider);
    // Blocks until SIGTERM or SIGINT arrives; the exit status to return.
    static int runUntilTerminated();

    // True while connected to the camera service.
    bool isConnected() const;

private:
    explicit Provider(ProviderSource& source);
    friend class Device;
    friend class Stream;
    friend class ExtensionLink;
    std::shared_ptr<ExtensionLink> link() const;

    ProviderSource& source_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Device>> devices_;
    std::shared_ptr<ExtensionLink> link_;
};

} // namespace camera
