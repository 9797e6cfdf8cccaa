#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace halvio {

// The borderless window that shows the Output page. It takes keyboard focus
// like any window; Escape, or Control+W (Control stands in for Command),
// calls closeOutput instead of reaching the page. The object lives as long as
// its window and is deleted with it. Bound to the main thread.
class HalvioOutputWindow {
public:
    static constexpr const char *kTitle = "Halvio Output";

    // A hidden 1280 x 720 window of `application` with an empty container.
    static HalvioOutputWindow *create(GtkApplication *application);
    static HalvioOutputWindow *fromWindow(GtkWindow *window);

    GtkWindow *window() const { return window_; }
    // Puts `view` in the container in place of whatever was there.
    void setContent(GtkWidget *view);

    // Escape, or W with Control held.
    static bool isCloseShortcut(const GdkEventKey &event);

    std::function<void()> closeOutput;

private:
    explicit HalvioOutputWindow(GtkApplication *application);
    ~HalvioOutputWindow();
    bool keyPressed(const GdkEventKey &event);

    GtkWindow *window_;
    GtkWidget *container_;
};

} // namespace halvio
