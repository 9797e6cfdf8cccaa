// When HalvioDesktop activates Halvio Camera at launch, and the record that it has for the running build.
#pragma once

#include <optional>
#include <string>

namespace platform {
class UserDefaults;
}

namespace halvio {

// "HalvioCameraExtension.activationCompleted." followed by the build number, or by "0" without one: one
// key per build, so each new build activates once again.
std::string extensionActivationDefaultsKey(const std::optional<std::string> &buildNumber);

// False when HALVIO_DISABLE_SYSTEM_EXTENSION_ACTIVATION is exactly "1" or an activation of this build has
// finished already (the user default under `key` is true).
bool shouldActivateAtLaunch(const platform::UserDefaults &defaults, const std::string &key);

} // namespace halvio
