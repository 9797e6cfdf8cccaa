// The command-line flags of halvio-desktop and the modes they choose.
#pragma once

#include <string>
#include <vector>

namespace halvio {

// A flag is present when some argument, the program's own path included, is exactly that text; position,
// repetition and other arguments do not matter, and there is no other option syntax.
struct LaunchModes {
    static constexpr const char *kVerifyOutputLayout = "--verify-output-layout";
    static constexpr const char *kCaptureTest = "--capture-test";
    static constexpr const char *kActivateCameraExtension = "--activate-camera-extension";

    bool verifyOutputLayout = false;
    bool captureTest = false;
    bool activateCameraExtension = false;

    static LaunchModes fromArguments(const std::vector<std::string> &arguments);

    // The preflight listing is printed unless the layout self-test is asked for.
    bool printsPreflight() const { return !verifyOutputLayout; }
    // The desktop application starts only when neither self-test is asked for.
    bool startsApplication() const { return !captureTest && !activateCameraExtension; }
};

} // namespace halvio
