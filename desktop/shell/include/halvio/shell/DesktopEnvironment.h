#pragma once

#include "halvio/shell/WebsiteSelection.h"

#include <platform/dispatch/Queue.h>
#include <platform/settings/UserDefaults.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halvio {

// The bundle keys the application reads.
struct BundleSettings {
    std::optional<std::string> displayName;  // "CFBundleDisplayName"
    std::optional<std::string> shortVersion; // "CFBundleShortVersionString"
    std::optional<std::string> buildNumber;  // "CFBundleVersion"
    std::optional<std::string> webURL;       // "HalvioWebURL"
    std::optional<std::string> iconFile;     // the "HalvioAppIcon.png" resource
};

// Everything the application delegate takes from outside: the process, the
// installed bundle settings, the user's defaults and the build settings.
struct DesktopEnvironment {
    platform::Queue &mainQueue;
    platform::UserDefaults &defaults;
    WebsiteCatalog catalog;
    BundleSettings bundle;
    std::vector<std::string> arguments;
    std::string updatePlatform;
    std::string updateArchitecture;
    // Where the browser view's web process extension is; absent when missing.
    std::optional<std::filesystem::path> webProcessExtensionDirectory;

    // The environment of this process and this build.
    static DesktopEnvironment standard(int argc, char **argv);

    // What the site choice reads, afresh from the bundle and the user defaults.
    WebsiteSettings websiteSettings() const { return {bundle.webURL, defaults.string(websiteSelectionDefaultsKey)}; }
};

} // namespace halvio
