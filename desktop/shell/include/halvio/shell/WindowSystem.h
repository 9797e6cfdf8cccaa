// Which GDK backend HalvioDesktop's windows use, and what a session without X cannot give them.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace halvio {

// The GDK backends to allow, from the process's environment, before GTK opens
// its display. Only X11 lets the controls strip stay above other windows, on
// every workspace and beneath the Output window (GTK 3 on Wayland has none of
// these), so X11 comes first wherever DISPLAY names an X server, as on GNOME
// and KDE sessions, which start Xwayland; the other backends follow, so that a
// DISPLAY without a server behind it still finds Wayland. Nothing (GDK's own
// order) when the user chose with GDK_BACKEND or there is no DISPLAY.
std::optional<std::string> preferredGdkBackends(const char *gdkBackend, const char *display);

// What the Output window and its strip cannot do on `display`, as one log
// line; nothing on X11.
std::optional<std::string> windowSystemLimitations(GdkDisplay *display);

// Applies preferredGdkBackends() to this process. Call before gtk_init().
void chooseWindowSystem();

// Logs windowSystemLimitations() of the default display, once. Call after
// gtk_init(), on the main thread.
void logWindowSystemLimitations();

} // namespace halvio
