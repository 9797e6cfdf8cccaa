// The controls strip window: keep-above, sticky, transient for the Output window.

#include "halvio/output/OutputControlsWindow.h"

#include "halvio/output/HalvioStopButton.h"

namespace halvio {

namespace {

// Puts the Stop button in a small undecorated window tied to the Output window, and reports how
// the window system treats it. The constructor sets the hints, realizes the window and then asks
// for keep-above and sticky. level and collectionBehavior read the state back on each call instead
// of remembering the requests, so a window manager that declines one shows in their results. The
// GTK window owns the object through its object data.
constexpr const char *kObjectKey = "halvio-output-controls";

GdkWindowState stateOf(GtkWindow *window)
{
    // There is no GDK window before realization; zero then reads as no state set.
    GdkWindow *gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
    return gdkWindow ? gdk_window_get_state(gdkWindow) : GdkWindowState(0);
}

} // namespace

OutputControlsWindow *OutputControlsWindow::create(GtkWindow *outputWindow, HalvioStopButton *button)
{
    return new OutputControlsWindow(outputWindow, button);
}

OutputControlsWindow *OutputControlsWindow::fromWindow(GtkWindow *window)
{
    return window ? static_cast<OutputControlsWindow *>(g_object_get_data(G_OBJECT(window), kObjectKey)) : nullptr;
}

OutputControlsWindow::OutputControlsWindow(GtkWindow *outputWindow, HalvioStopButton *button)
    : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)))
{
    g_object_set_data_full(G_OBJECT(window_), kObjectKey, this,
                           [](gpointer self) { delete static_cast<OutputControlsWindow *>(self); });
    gtk_window_set_title(window_, "Halvio Output Controls");
    gtk_window_set_decorated(window_, false);
    gtk_window_set_default_size(window_, 1280, 96);
    gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_UTILITY);
    // Asks that the strip take no keyboard focus, so keys can stay with the Output window.
    gtk_window_set_accept_focus(window_, false);
    gtk_window_set_focus_on_map(window_, false);
    gtk_window_set_skip_taskbar_hint(window_, true);
    gtk_window_set_skip_pager_hint(window_, true);
    // Window managers generally keep a transient window above its parent; collectionBehavior also
    // checks this link.
    gtk_window_set_transient_for(window_, outputWindow);
    gtk_container_add(GTK_CONTAINER(window_), button->widget());
    gtk_widget_show(button->widget());
    // Realised now, so that its state is the window system's from the start,
    // whether or not it is ever shown.
    gtk_widget_realize(GTK_WIDGET(window_));
    gtk_window_set_keep_above(window_, true);
    gtk_window_stick(window_);
}

OutputControlsWindow::~OutputControlsWindow() = default;

int OutputControlsWindow::level() const
{
    return stateOf(window_) & GDK_WINDOW_STATE_ABOVE ? controls_behavior::kFloatingLevel
                                                     : controls_behavior::kNormalLevel;
}

int OutputControlsWindow::collectionBehavior() const
{
    using namespace controls_behavior;
    // Read once, so both tests below see the same state. Each flag stands alone: a window that is
    // above but not sticky loses only kCanJoinAllSpaces.
    const GdkWindowState state = stateOf(window_);
    int behavior = 0;
    if (state & GDK_WINDOW_STATE_STICKY)
        behavior |= kCanJoinAllSpaces;
    if (gtk_window_get_skip_taskbar_hint(window_) && gtk_window_get_skip_pager_hint(window_))
        behavior |= kStationary;
    if ((state & GDK_WINDOW_STATE_ABOVE) && gtk_window_get_transient_for(window_))
        behavior |= kFullScreenAuxiliary;
    return behavior;
}

} // namespace halvio
