// The Output window: borderless, focusable, near-black, closing on Escape or Control+W.

#include "halvio/output/HalvioOutputWindow.h"

#include "halvio/output/SeatDevices.h"

namespace halvio {

namespace {

// Builds an undecorated top-level window around an overlay container and holds one content widget
// in it at a time. The GTK window owns the C++ object, which is stored under this key and deleted
// along with the window's data; fromWindow reads the same key to get back from window to object.
// Key presses reach keyPressed, which leaves the closing itself to the closeOutput callback.
constexpr const char *kObjectKey = "halvio-output-window";

void paintNearBlack(GtkWidget *widget)
{
    // Built on the first call and kept for the life of the process, so later widgets share one
    // provider.
    static GtkCssProvider *provider = [] {
        GtkCssProvider *css = gtk_css_provider_new();
        // Calibrated white 0.02.
        gtk_css_provider_load_from_data(css, ".halvio-output { background-color: rgb(5, 5, 5); }", -1, nullptr);
        return css;
    }();
    GtkStyleContext *style = gtk_widget_get_style_context(widget);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_add_class(style, "halvio-output");
}

} // namespace

HalvioOutputWindow *HalvioOutputWindow::create(GtkApplication *application)
{
    return new HalvioOutputWindow(application);
}

HalvioOutputWindow *HalvioOutputWindow::fromWindow(GtkWindow *window)
{
    return window ? static_cast<HalvioOutputWindow *>(g_object_get_data(G_OBJECT(window), kObjectKey)) : nullptr;
}

HalvioOutputWindow::HalvioOutputWindow(GtkApplication *application)
    : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)))
    , container_(gtk_overlay_new())
{
    g_object_set_data_full(G_OBJECT(window_), kObjectKey, this,
                           [](gpointer self) { delete static_cast<HalvioOutputWindow *>(self); });
    if (application)
        gtk_window_set_application(window_, application);
    gtk_window_set_title(window_, kTitle);
    gtk_window_set_decorated(window_, false);
    gtk_window_set_default_size(window_, 1280, 720);
    centreOnScreen(window_);
    // A style provider added to a widget's context does not reach its children, so window and
    // container are each painted.
    paintNearBlack(GTK_WIDGET(window_));
    paintNearBlack(container_);
    gtk_container_add(GTK_CONTAINER(window_), container_);
    gtk_widget_show(container_);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget *, GdkEventKey *event, gpointer self) -> gboolean {
                         return static_cast<HalvioOutputWindow *>(self)->keyPressed(*event);
                     }),
                     this);
}

HalvioOutputWindow::~HalvioOutputWindow() = default;

void HalvioOutputWindow::setContent(GtkWidget *view)
{
    // The list is a copy, so destroying children while walking it is fine; only the list itself
    // needs freeing afterwards.
    GList *children = gtk_container_get_children(GTK_CONTAINER(container_));
    for (GList *child = children; child; child = child->next)
        gtk_widget_destroy(GTK_WIDGET(child->data));
    g_list_free(children);
    if (!view)
        return;
    gtk_widget_set_hexpand(view, true);
    gtk_widget_set_vexpand(view, true);
    gtk_container_add(GTK_CONTAINER(container_), view);
}

bool HalvioOutputWindow::isCloseShortcut(const GdkEventKey &event)
{
    if (event.keyval == GDK_KEY_Escape)
        return true;
    // Lowered first, so that Control+W also matches with Shift or Caps Lock on.
    return (event.state & GDK_CONTROL_MASK) && gdk_keyval_to_lower(event.keyval) == GDK_KEY_w;
}

bool HalvioOutputWindow::keyPressed(const GdkEventKey &event)
{
    // Without a callback the key counts as unhandled and GTK passes it on.
    if (!isCloseShortcut(event) || !closeOutput)
        return false;
    closeOutput();
    return true;
}

} // namespace halvio
