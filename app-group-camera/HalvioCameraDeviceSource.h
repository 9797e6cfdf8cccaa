#pragma once

#include "platform/camera/extension/Sources.h"

namespace halvio {

// The "Halvio Camera" device offers no properties and ignores writes.
class HalvioCameraDeviceSource final : public camera::DeviceSource {
public:
    camera::PropertyKeySet availableProperties() override { return {}; }
    std::optional<camera::DeviceProperties> deviceProperties(const camera::PropertyKeySet &, camera::Error *) override
    {
        return camera::DeviceProperties();
    }
    bool setDeviceProperties(const camera::DeviceProperties &, camera::Error *) override { return true; }
};

} // namespace halvio
