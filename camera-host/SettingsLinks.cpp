/*
 * Starts other desktop programs and returns without waiting for them. The extensions view is tried
 * through its desktop entry, then as a file beside the application, then on PATH, and the first
 * start that succeeds ends the search. If all three fail, the privacy page of the control center
 * is tried instead.
 */
#include "tirnelo/host/SettingsLinks.h"

#include "tirnelo/host/GObjectPtr.h"

#include <gio/gdesktopappinfo.h>
#include <glib.h>

#include <string>
#include <vector>

namespace tirnelo {

namespace {

bool spawnDetached(const std::string &program, std::initializer_list<const char *> arguments)
{
    // The vector borrows its strings, so they must stay alive until g_spawn_async returns; the
    // closing null marks the end of the arguments.
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const char *argument : arguments)
        argv.push_back(const_cast<char *>(argument));
    argv.push_back(nullptr);
    return g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr);
}

std::string programOnPath(const char *name)
{
    gchar *found = g_find_program_in_path(name);
    std::string path = found ? found : "";
    g_free(found);
    return path;
}

} // namespace

const char *extensionsViewDesktopId()
{
    return CAMERA_EXTENSIONS_DESKTOP_ID;
}

bool openExtensionsView(const std::filesystem::path &appBundle)
{
    if (GObjectPtr<GDesktopAppInfo> entry{g_desktop_app_info_new(extensionsViewDesktopId())}) {
        if (g_app_info_launch(G_APP_INFO(entry.get()), nullptr, nullptr, nullptr))
            return true;
    }
    std::error_code failure;
    const std::filesystem::path beside = appBundle / "camera-extensions";
    // With the error_code overload, a path that cannot be examined counts as not found instead of
    // throwing, and the search moves on to PATH.
    if (!appBundle.empty() && std::filesystem::is_regular_file(beside, failure) && spawnDetached(beside.string(), {}))
        return true;
    const std::string onPath = programOnPath("camera-extensions");
    return !onPath.empty() && spawnDetached(onPath, {});
}

bool openPrivacySettings()
{
    const std::string controlCenter = programOnPath("gnome-control-center");
    return !controlCenter.empty() && spawnDetached(controlCenter, {"privacy"});
}

void openLoginItemsAndExtensions(const std::filesystem::path &appBundle)
{
    if (!openExtensionsView(appBundle))
        openPrivacySettings();
}

} // namespace tirnelo
