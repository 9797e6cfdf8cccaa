#pragma once

#include "halvio/output/StopButtonLook.h"

#include <gtk/gtk.h>

#include <functional>

namespace halvio {

// The red "Stop AI session" button of the controls strip. GTK 3 styles
// cannot scale a widget, so the button is painted with Cairo on a drawing
// area that covers the whole strip (its shadow reaches past the button).
// The pointer counts only inside the button's frame. The object lives as
// long as its widget and is deleted with it. Bound to the main thread.
class HalvioStopButton {
public:
    // Creates the widget; the returned object belongs to it.
    static HalvioStopButton *create(std::function<void()> action);
    // The button that owns `widget`, if it is one.
    static HalvioStopButton *fromWidget(GtkWidget *widget);

    GtkWidget *widget() const { return widget_; }

    // Where the button sits in the strip, top-left coordinates.
    void setFrame(const OutputRect &frame);
    const OutputRect &frame() const { return frame_; }

    bool isHovered() const { return isHovered_; }
    bool isPressed() const { return isPressed_; }
    // The look on screen now (mid-transition while one runs).
    StopButtonLook currentLook() const;

    // Pointer input, as the widget's events deliver it; public for tests.
    void pointerMoved(double x, double y);
    void pointerLeft();
    void pointerPressed(double x, double y);
    void pointerReleased(double x, double y);

private:
    explicit HalvioStopButton(std::function<void()> action);
    ~HalvioStopButton();

    bool contains(double x, double y) const;
    void updateBackground();
    StopButtonTransition::Time now() const;
    void draw(cairo_t *cr);

    GtkWidget *widget_ = nullptr;
    std::function<void()> action_;
    OutputRect frame_{550, 24, 180, 48};
    bool isHovered_ = false;
    bool isPressed_ = false;
    StopButtonTransition transition_;
    guint tick_ = 0;
};

} // namespace halvio
