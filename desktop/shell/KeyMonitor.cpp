/*
 * Offers key presses in the application's windows to one handler before the windows act on them.
 * The constructor connects to the windows that already exist, then follows the application's added
 * and removed signals, so watches_ matches its current windows. The connections carry a raw
 * pointer to the monitor, which is why the destructor has to undo them while the application is
 * still alive. A handler that returns true ends the key's delivery.
 */
#include "halvio/shell/KeyMonitor.h"

#include <algorithm>

namespace halvio {

KeyMonitor::KeyMonitor(GtkApplication *application, Handler handler)
    : application_(application)
    , handler_(std::move(handler))
{
    for (GList *item = gtk_application_get_windows(application_); item; item = item->next)
        watch(GTK_WINDOW(item->data));
    windowAdded_ = g_signal_connect(application_, "window-added",
                                    G_CALLBACK(+[](GtkApplication *, GtkWindow *window, gpointer self) {
                                        static_cast<KeyMonitor *>(self)->watch(window);
                                    }),
                                    this);
    windowRemoved_ = g_signal_connect(application_, "window-removed",
                                      G_CALLBACK(+[](GtkApplication *, GtkWindow *window, gpointer self) {
                                          static_cast<KeyMonitor *>(self)->forget(window);
                                      }),
                                      this);
}

KeyMonitor::~KeyMonitor()
{
    g_signal_handler_disconnect(application_, windowAdded_);
    g_signal_handler_disconnect(application_, windowRemoved_);
    for (const Watch &watch : watches_)
        g_signal_handler_disconnect(watch.window, watch.handler);
}

void KeyMonitor::watch(GtkWindow *window)
{
    // Connected before the window's own handler, which runs accelerators and
    // then hands the key to the focused widget.
    const gulong handler = g_signal_connect(window, "key-press-event",
                                            G_CALLBACK(+[](GtkWidget *, GdkEventKey *event, gpointer self) -> gboolean {
                                                return static_cast<KeyMonitor *>(self)->handler_(*event);
                                            }),
                                            this);
    watches_.push_back({window, handler});
}

void KeyMonitor::forget(GtkWindow *window)
{
    // Disconnects as it erases, so a window that lives on after leaving the application no longer
    // calls into this monitor, and the destructor does not meet it again.
    std::erase_if(watches_, [&](const Watch &watch) {
        if (watch.window != window)
            return false;
        g_signal_handler_disconnect(window, watch.handler);
        return true;
    });
}

bool isQuitShortcut(const GdkEventKey &event)
{
    // With Shift or Caps Lock GDK reports a capital Q, so the key is lowered before it is
    // compared. Further modifiers are not looked at: Control+Shift+Q matches too.
    return (event.state & GDK_CONTROL_MASK) && gdk_keyval_to_lower(event.keyval) == GDK_KEY_q;
}

} // namespace halvio
