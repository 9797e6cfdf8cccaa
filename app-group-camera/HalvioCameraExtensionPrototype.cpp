#include "app-group-camera/HalvioCameraExtensionPrototype.h"

namespace halvio::HalvioCameraExtensionPrototype {

HalvioCameraExtension makeProvider()
{
    HalvioCameraExtension extension;
    extension.source = std::make_unique<HalvioCameraProviderSource>();
    extension.provider = camera::Provider::create(*extension.source);
    // A device that cannot be added leaves a provider without a camera; nothing is reported.
    extension.provider->addDevice(extension.source->device(), nullptr);
    return extension;
}

} // namespace halvio::HalvioCameraExtensionPrototype
