#pragma once

#include <gtk/gtk.h>

namespace halvio {

class HalvioStopButton;

// How the controls strip stays with the Output window, in the terms of the
// window levels and collection behaviours the layout checks ask about.
// What stands in for each on X11, in this one place:
// - floating level (3): keep-above (_NET_WM_STATE_ABOVE);
// - joins all spaces (1): sticky, on every workspace (_NET_WM_STATE_STICKY);
// - stationary (16): left out of the task bar and the pager, so workspace
//   and window switchers do not move or list it;
// - full-screen auxiliary (256): transient for the Output window and kept
//   above, so it stays with that window and over other windows, full-screen
//   ones included.
namespace controls_behavior {
inline constexpr int kNormalLevel = 0;
inline constexpr int kFloatingLevel = 3;
inline constexpr int kCanJoinAllSpaces = 1;
inline constexpr int kStationary = 16;
inline constexpr int kFullScreenAuxiliary = 256;
} // namespace controls_behavior

// The strip beneath the Output window that carries the Stop button: a
// separate borderless window that never takes focus. The object lives as
// long as its window and is deleted with it. Bound to the main thread.
class OutputControlsWindow {
public:
    // A hidden 1280 x 96 strip, transient for `outputWindow`, with `button`
    // filling it (the window takes the button's widget).
    static OutputControlsWindow *create(GtkWindow *outputWindow, HalvioStopButton *button);
    static OutputControlsWindow *fromWindow(GtkWindow *window);

    GtkWindow *window() const { return window_; }

    // Read back from the window system's state of the window.
    int level() const;
    int collectionBehavior() const;

private:
    OutputControlsWindow(GtkWindow *outputWindow, HalvioStopButton *button);
    ~OutputControlsWindow();

    GtkWindow *window_;
};

} // namespace halvio
