// Exact matching of halvio-desktop's flags.
#include "halvio/entry/LaunchModes.h"

#include <algorithm>

namespace halvio {

// Searches the whole argument list once per flag, comparing text for equality, so
// "--capture-test=1" sets nothing and a repeated flag has no further effect.
LaunchModes LaunchModes::fromArguments(const std::vector<std::string> &arguments)
{
    const auto has = [&](const char *flag) { return std::find(arguments.begin(), arguments.end(), flag) != arguments.end(); };
    LaunchModes modes;
    modes.verifyOutputLayout = has(kVerifyOutputLayout);
    modes.captureTest = has(kCaptureTest);
    modes.activateCameraExtension = has(kActivateCameraExtension);
    return modes;
}

} // namespace halvio
