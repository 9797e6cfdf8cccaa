// The roles an extension plays towards the camera service. An extension
// implements one ProviderSource, one DeviceSource per device and one
// StreamSource per stream; the service calls them on its connection thread.
//
// Every call that can fail returns false (or an empty optional) and may fill
// in `error`; the service passes the error on to the client that asked.
#pragma once

#include "platform/camera/extension/Properties.h"
#include "platform/camera/extension/StreamFormat.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace camera {

struct Error {
    int32_t code = 0;
    std::string description;

    const std::string& localizedDescription() const { return description; }
};

// A process connected to the camera service, as an extension sees it.
class Client {
public:
    Client(uint32_t clientID, int32_t pid, std::string name) : clientID_(clientID), pid_(pid), name_(std::move(name))
    {
    }

    uint32_t clientID() const { return clientID_; }
    int32_t pid() const { return pid_; }
    const std::string& name() const { return name_; }

    friend bool operator==(const Client& a, const Client& b) { return a.clientID_ == b.clientID_; }

private:
    uint32_t clientID_;
    int32_t pid_;
    std::string name_;
};

class ProviderSource {
public:
    virtual ~ProviderSource() = default;
    virtual bool connectClient(const Client& client, Error* error) = 0;
    virtual void disconnectClient(const Client& client) = 0;
    virtual PropertyKeySet availableProperties() = 0;
    virtual std::optional<ProviderProperties> providerProperties(const PropertyKeySet& keys, Error* error) = 0;
    virtual bool setProviderProperties(const ProviderProperties& properties, Error* error) = 0;
};

class DeviceSource {
public:
    virtual ~DeviceSource() = default;
    virtual PropertyKeySet availableProperties() = 0;
    virtual std::optional<DeviceProperties> deviceProperties(const PropertyKeySet& keys, Error* error) = 0;
    virtual bool setDeviceProperties(const DeviceProperties& properties, Error* error) = 0;
};

class StreamSource {
public:
    virtual ~StreamSource() = default;
    virtual std::vector<StreamFormat> formats() = 0;
    virtual PropertyKeySet availableProperties() = 0;
    virtual std::optional<StreamProperties> streamProperties(const PropertyKeySet& keys, Error* error) = 0;
    virtual bool setStreamProperties(const StreamProperties& properties, Error* error) = 0;
    virtual bool authorizedToStartStream(const Client& client) = 0;
    virtual bool startStream(Error* error) = 0;
    virtual bool stopStream(Error* error) = 0;
};

} // namespace camera
