#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <vector>

namespace halvio {

// An application-wide key-down monitor: sees every key press in every window
// of the application (present and future) before the window handles it.
// The handler returns true to consume the event. Removed when destroyed.
class KeyMonitor {
public:
    using Handler = std::function<bool(const GdkEventKey &)>;

    KeyMonitor(GtkApplication *application, Handler handler);
    ~KeyMonitor();
    KeyMonitor(const KeyMonitor &) = delete;
    KeyMonitor &operator=(const KeyMonitor &) = delete;

private:
    struct Watch {
        GtkWindow *window;
        gulong handler;
    };

    void watch(GtkWindow *window);
    void forget(GtkWindow *window);

    GtkApplication *application_;
    Handler handler_;
    gulong windowAdded_ = 0;
    gulong windowRemoved_ = 0;
    std::vector<Watch> watches_;
};

// Control+Q (Control stands in for Command), whatever other modifiers are held.
bool isQuitShortcut(const GdkEventKey &event);

} // namespace halvio
