// The GDK backend choice before GTK starts, and the line that says what a session without X cannot give.
#include "halvio/shell/WindowSystem.h"

#include <platform/log/Logger.h>
#include <platform/settings/BuildSettings.h>

#include <gdk/gdkx.h>

#include <cstdlib>

namespace halvio {

namespace {

bool isSet(const char *variable)
{
    // An empty variable counts as unset, the same as a missing one.
    return variable && *variable;
}

const platform::Logger &windowsLog()
{
    static const platform::Logger logger(platform::build::suite(".desktop"), "Windows");
    return logger;
}

} // namespace

// Nullopt leaves the choice to GDK. With GDK_BACKEND unset and DISPLAY ":0" the result is "x11,*",
// X11 first and then any other backend; with GDK_BACKEND "wayland" it is nullopt.
std::optional<std::string> preferredGdkBackends(const char *gdkBackend, const char *display)
{
    if (isSet(gdkBackend) || !isSet(display))
        return std::nullopt;
    return "x11,*";
}

std::optional<std::string> windowSystemLimitations(GdkDisplay *display)
{
    // No display means there is no session to describe, and X11 has none of these limits.
    if (!display || GDK_IS_X11_DISPLAY(display))
        return std::nullopt;
    return "Halvio windows run without X (display " + std::string(gdk_display_get_name(display))
        + "), which cannot keep the \"Stop AI session\" strip above other windows, show it on every workspace or "
          "place it beneath the Output window, place the Output window on the screen, or bring both to the front; "
          "with an X server (DISPLAY, as GNOME and KDE provide through Xwayland) HalvioDesktop uses it unless "
          "GDK_BACKEND says otherwise";
}

// Must run before GTK opens its display, as GDK reads the allowed backends at that moment.
void chooseWindowSystem()
{
    if (const auto backends = preferredGdkBackends(std::getenv("GDK_BACKEND"), std::getenv("DISPLAY")))
        gdk_set_allowed_backends(backends->c_str());
}

void logWindowSystemLimitations()
{
    static bool logged = false;
    if (logged)
        return;
    // Set before the display is examined, so the first call settles it: if there is no display
    // yet, later calls stay silent too.
    logged = true;
    if (const auto limitations = windowSystemLimitations(gdk_display_get_default()))
        windowsLog().notice(*limitations);
}

} // namespace halvio
