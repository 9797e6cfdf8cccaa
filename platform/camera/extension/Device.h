// Device: one camera an extension publishes, created with its DeviceSource.
// Streams are published in the order they are added; clients see them in
// that order in the device's stream list.
//
//   auto device = Device::create("Tirnelo", deviceUID, std::nullopt, *this);
//   if (!device->addStream(stream, &error)) ...
#pragma once

#include "platform/camera/extension/Sources.h"
#include "platform/camera/extension/Stream.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace camera {

class Provider;

class Device : public std::enable_shared_from_this<Device> {
public:
    static std::shared_ptr<Device> create(std::string localizedName, std::string deviceID,
                                          std::optional<std::string> legacyDeviceID, DeviceSource& source);

    bool addStream(const std::shared_ptr<Stream>& stream, Error* error);

    const std::string& localizedName() const { return localizedName_; }
    const std::string& deviceID() const { return deviceID_; }
    const std::optional<std::string>& legacyDeviceID() const { return legacyDeviceID_; }
    DeviceSource& source() const { return source_; }
    std::vector<std::shared_ptr<Stream>> streams() const;
    std::shared_ptr<Provider> provider() const { return provider_.lock(); }

    uint32_t localID() const { return localID_; }

private:
    Device(std::string localizedName, std::string deviceID, std::optional<std::string> legacyDeviceID,
           DeviceSource& source);
    friend class Provider;

    const std::string localizedName_;
    const std::string deviceID_;
    const std::optional<std::string> legacyDeviceID_;
    DeviceSource& source_;
    const uint32_t localID_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Stream>> streams_;
    std::weak_ptr<Provider> provider_;
};

} // namespace camera
