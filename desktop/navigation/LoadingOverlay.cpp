/*
 * Builds the GTK widget that covers the page while it loads: an opaque background with a spinner
 * and a label below it. GTK asks placeChild where to put the two overlaid children during layout,
 * and it computes their positions from the overlay's current size, so they stay centred when the
 * window is resized.
 */
#include "halvio/navigation/LoadingOverlay.h"

namespace halvio {

namespace {

constexpr int kSpinnerSize = 24;
constexpr int kSpinnerRaise = 15; // spinner centre above the overlay's centre
constexpr int kLabelGap = 14;     // spinner bottom to label top

constexpr const char *kStyle = R"CSS(
.halvio-loading-background { background-color: rgb(17, 17, 17); }
.halvio-loading-overlay label {
  color: rgb(199, 199, 199);
  font-size: 14pt;
  font-weight: 500;
}
.halvio-loading-overlay spinner { color: rgb(199, 199, 199); }
)CSS";

// Returning true tells GTK to use the rectangle. In an 800 by 600 overlay the spinner centre is at
// y 285, so the spinner sits at 388, 273 and the label's top is at 285 + 12 + 14 = 311.
gboolean placeChild(GtkOverlay *, GtkWidget *child, GdkRectangle *place, gpointer data)
{
    GtkWidget *overlay = static_cast<GtkWidget *>(data);
    const int width = gtk_widget_get_allocated_width(overlay);
    const int height = gtk_widget_get_allocated_height(overlay);
    const int spinnerCentreY = height / 2 - kSpinnerRaise;

    if (GTK_IS_SPINNER(child)) {
        *place = {width / 2 - kSpinnerSize / 2, spinnerCentreY - kSpinnerSize / 2, kSpinnerSize, kSpinnerSize};
        return true;
    }
    int labelWidth = 0;
    int labelHeight = 0;
    // The last argument receives the natural size, enough for the text on one line.
    gtk_widget_get_preferred_width(child, nullptr, &labelWidth);
    gtk_widget_get_preferred_height(child, nullptr, &labelHeight);
    *place = {width / 2 - labelWidth / 2, spinnerCentreY + kSpinnerSize / 2 + kLabelGap, labelWidth, labelHeight};
    return true;
}

void applyStyle(GtkWidget *widget)
{
    // Built once and shared by later overlays.
    static GtkCssProvider *provider = [] {
        GtkCssProvider *css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
        return css;
    }();
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(widget), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

} // namespace

GtkWidget *createLoadingOverlay()
{
    // An event box stops clicks from reaching the page underneath.
    GtkWidget *background = gtk_event_box_new();
    GtkWidget *overlay = gtk_overlay_new();
    // As the main child it fills the overlay and does not go through placeChild.
    gtk_container_add(GTK_CONTAINER(overlay), background);
    gtk_style_context_add_class(gtk_widget_get_style_context(background), "halvio-loading-background");
    gtk_style_context_add_class(gtk_widget_get_style_context(overlay), "halvio-loading-overlay");
    gtk_widget_set_hexpand(overlay, true);
    gtk_widget_set_vexpand(overlay, true);
    applyStyle(overlay);

    GtkWidget *spinner = gtk_spinner_new();
    gtk_widget_set_size_request(spinner, kSpinnerSize, kSpinnerSize);
    gtk_spinner_start(GTK_SPINNER(spinner));
    GtkWidget *label = gtk_label_new("Loading Halvio");
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);

    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), spinner);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), label);
    g_signal_connect(overlay, "get-child-position", G_CALLBACK(placeChild), overlay);
    // GTK 3 widgets start hidden.
    gtk_widget_show_all(overlay);
    return overlay;
}

} // namespace halvio
