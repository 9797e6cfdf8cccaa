#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace halvio {

// The blocking alert of a required update. Every way out of it ends in
// `quit`: after opening the download in the default browser, or, when that
// fails, after a second alert that says the link is on the clipboard.
void runRequiredUpdateAlert(GtkWindow *parent, const std::string &downloadURL, const std::function<void()> &quit);

} // namespace halvio
