/*
 * Publishes the camera: the constructor makes the provider, builds the device source and adds its
 * device to the provider. After that the object only answers the provider's calls, with the
 * manufacturer as its one property.
 */
#include "TirneloExtension/ExtensionProvider/ExtensionProviderSource.h"

#include <string>

#include "TirneloExtension/ExtensionProvider/ExtensionDeviceSource.h"
#include "TirneloExtension/ExtensionProvider/ExtensionLog.h"
#include "TirneloIdentity.h"

namespace tirnelo {

ExtensionProviderSource::ExtensionProviderSource()
{
    // The provider must exist before a device can be added to it. It receives this object by
    // reference, so the object has to outlive the provider's calls.
    provider_ = camera::Provider::create(*this);
    deviceSource_ = ExtensionDeviceSource::create(TirneloIdentity::localizedName);
    camera::Error error;
    if (!provider_->addDevice(deviceSource_->device(), &error))
        fatalError("Failed to add device: " + error.localizedDescription());
}

ExtensionProviderSource::~ExtensionProviderSource()
{
    // The provider calls into the sources on its own thread until it stops.
    camera::Provider::stopService(provider_);
}

bool ExtensionProviderSource::connectClient(const camera::Client &, camera::Error *)
{
    return true;
}

void ExtensionProviderSource::disconnectClient(const camera::Client &)
{
}

camera::PropertyKeySet ExtensionProviderSource::availableProperties()
{
    return { camera::PropertyKeys::providerManufacturer };
}

std::optional<camera::ProviderProperties>
ExtensionProviderSource::providerProperties(const camera::PropertyKeySet &keys, camera::Error *)
{
    // Only keys that were asked for are filled in; other keys leave the answer empty and are not
    // an error.
    camera::ProviderProperties answer;
    if (keys.contains(camera::PropertyKeys::providerManufacturer))
        answer.setManufacturer(std::string(TirneloIdentity::manufacturer));
    return answer;
}

bool ExtensionProviderSource::setProviderProperties(const camera::ProviderProperties &, camera::Error *)
{
    // Nothing can be set here, so a request changes nothing and still reports success.
    return true;
}

} // namespace tirnelo
