// The session's pointer and keyboard, which a compositor without a seat does not offer.
#pragma once

#include <gtk/gtk.h>

namespace halvio {

// The default seat's pointer or keyboard on `display`; nullptr when there is
// no display, no seat (a headless or kiosk compositor) or no such device.
// GDK asserts on a missing seat instead, so every lookup goes through here.
GdkDevice *seatPointer(GdkDisplay *display);
GdkDevice *seatKeyboard(GdkDisplay *display);

// Asks GTK to centre `window` on the screen when it is first placed. GTK
// finds the screen through the pointer, so without one the window system
// places the window. Main thread only.
void centreOnScreen(GtkWindow *window);

} // namespace halvio
