#pragma once

#include <gtk/gtk.h>

namespace halvio {

// The opaque "Loading Halvio" cover of the main browser view: a spinner
// centred 15 px above the middle and the label 14 px below it. Returns a
// floating widget for a GtkOverlay; it fills its parent.
GtkWidget *createLoadingOverlay();

} // namespace halvio
