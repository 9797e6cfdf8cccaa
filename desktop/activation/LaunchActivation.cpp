// Whether launch activates Halvio Camera, and the key that records it for a build.
#include "halvio/activation/LaunchActivation.h"

#include <platform/settings/UserDefaults.h>

#include <cstdlib>
#include <string_view>

namespace halvio {

std::string extensionActivationDefaultsKey(const std::optional<std::string> &buildNumber)
{
    return "HalvioCameraExtension.activationCompleted."
        + (buildNumber && !buildNumber->empty() ? *buildNumber : std::string("0"));
}

bool shouldActivateAtLaunch(const platform::UserDefaults &defaults, const std::string &key)
{
    const char *disabled = std::getenv("HALVIO_DISABLE_SYSTEM_EXTENSION_ACTIVATION");
    if (disabled && std::string_view(disabled) == "1")
        return false;
    return !defaults.boolean(key).value_or(false);
}

} // namespace halvio
