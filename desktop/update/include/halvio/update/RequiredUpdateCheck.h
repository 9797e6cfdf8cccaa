#pragma once

#include <platform/dispatch/Queue.h>

#include <functional>
#include <optional>
#include <string>

namespace halvio {

struct RunningVersion {
    std::string version; // "CFBundleShortVersionString", empty when missing
    std::string build;   // "CFBundleVersion", empty when missing
};

struct RequiredUpdateCheckSettings {
    bool localDevelopmentBuild = false;
    std::string bootstrapURL;
    std::string platform;     // sent and expected, e.g. "macos"
    std::string architecture; // sent and expected, e.g. "x86_64"
    std::function<RunningVersion()> runningVersion; // read when the answer arrives
};

// Answers with the download address when this build must be replaced, or with
// nothing to let launch continue.
using RequiredUpdateCompletion = std::function<void(std::optional<std::string> downloadURL)>;

inline constexpr std::chrono::seconds kUpdateCheckTimeout{5};

// Asks the site's update endpoint whether this build is still acceptable.
// The completion runs exactly once on `mainQueue`: at once (inside this call)
// when no request can be made, else queued when the answer or the timeout
// comes. The request runs on the thread-default GLib main context.
//
// Only the system's certificate store is trusted; a test program may name a
// PEM file trusted instead (platform::testOverrides()) for its local HTTPS
// server. The shipped program has no way to.
void checkForRequiredUpdate(const RequiredUpdateCheckSettings &settings, platform::Queue &mainQueue,
                            RequiredUpdateCompletion completion);

} // namespace halvio
