#pragma once

#include <memory>

#include "app-group-camera/HalvioCameraProviderSource.h"
#include "platform/camera/extension/Provider.h"

namespace halvio {

// The camera's provider together with the source it calls, which must
// outlive it.
struct HalvioCameraExtension {
    std::unique_ptr<HalvioCameraProviderSource> source;
    std::shared_ptr<camera::Provider> provider;
};

namespace HalvioCameraExtensionPrototype {

// The provider with the "Halvio Camera" device added.
HalvioCameraExtension makeProvider();

} // namespace HalvioCameraExtensionPrototype

} // namespace halvio
