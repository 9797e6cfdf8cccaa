/*
 * Gathers what the desktop shell needs from its surroundings into one value, built once from the
 * command line, the bundle information and the build settings. The small helpers turn absent
 * pieces into nullopt, so the rest of the shell can choose its own fallback.
 */
#include "halvio/shell/DesktopEnvironment.h"

#include "halvio/webprocess/WebProcessExtension.h"

#include <platform/dispatch/MainQueue.h>
#include <platform/settings/BuildSettings.h>
#include <platform/settings/BundleInfo.h>

#include <filesystem>

namespace halvio {

namespace {

// Lets callers write value_or for a missing field, as the launch does for the window title; an
// empty string would pass as a real value.
std::optional<std::string> nonEmpty(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    return text;
}

// HalvioAppIcon.png beside the bundle settings, when present.
std::optional<std::string> iconBesideExecutable()
{
    // The error_code overloads report failure without throwing, so an unreadable link only means
    // starting without an icon.
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    const auto icon = executable.parent_path() / "HalvioAppIcon.png";
    if (!std::filesystem::exists(icon, error))
        return std::nullopt;
    return icon.string();
}

} // namespace

DesktopEnvironment DesktopEnvironment::standard(int argc, char **argv)
{
    const platform::BundleInfo info = platform::BundleInfo::forExecutable("halvio-desktop");
    BundleSettings bundle;
    bundle.displayName = nonEmpty(info.displayName);
    bundle.shortVersion = nonEmpty(info.shortVersion);
    bundle.buildNumber = nonEmpty(info.buildNumber);
    bundle.webURL = info.webURL;
    bundle.iconFile = iconBesideExecutable();

    return DesktopEnvironment{
        platform::MainQueue::shared(),
        platform::UserDefaults::standard(platform::build::suite(".desktop")),
        WebsiteCatalog::standard(),
        std::move(bundle),
        std::vector<std::string>(argv, argv + argc),
        std::string(platform::build::updatePlatform),
        std::string(platform::build::architecture),
        halvio::webProcessExtensionDirectory(),
    };
}

} // namespace halvio
