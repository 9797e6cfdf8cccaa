// webview-reference: the least a WebKitGTK program pays to show the Output
// page: a borderless 1280 x 720 window with one browser view, set up as the
// Output view is (no GPU compositing, an opaque background), showing a page
// for a number of seconds. With --read it also paints the view into one
// reused picture 30 times a second, as reading the page for a camera must.
// bench-output measures its CPU beside the application's own process.
// At the end it prints how often the page drew a frame.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Reference {
    WebKitWebView *view = nullptr;
    cairo_surface_t *picture = nullptr;
};

gboolean readView(gpointer data)
{
    auto *reference = static_cast<Reference *>(data);
    cairo_t *cr = cairo_create(reference->picture);
    gtk_widget_draw(GTK_WIDGET(reference->view), cr);
    cairo_destroy(cr);
    return G_SOURCE_CONTINUE;
}

// The demo page counts its animation frames; its rate says how often the engine drew.
gboolean finish(gpointer data)
{
    auto *reference = static_cast<Reference *>(data);
    webkit_web_view_evaluate_javascript(
        reference->view, "(window.halvioDemo && halvioDemo.frames ? halvioDemo.frames() : 0) / (performance.now() / 1000)",
        -1, nullptr, nullptr, nullptr,
        +[](GObject *view, GAsyncResult *result, gpointer) {
            JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            std::printf("webview-reference: the page drew %.0f frames a second\n",
                        value ? jsc_value_to_double(value) : 0.0);
            if (value)
                g_object_unref(value);
            gtk_main_quit();
        },
        nullptr);
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char **argv)
{
    gtk_init(&argc, &argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: webview-reference URL SECONDS [--read]\n");
        return 2;
    }
    const bool read = argc > 3 && std::strcmp(argv[3], "--read") == 0;
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), false);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
    WebKitSettings *settings = WEBKIT_SETTINGS(g_object_new(WEBKIT_TYPE_SETTINGS, "hardware-acceleration-policy",
                                                            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr));
    Reference reference;
    reference.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
    g_object_unref(settings);
    const GdkRGBA nearBlack = {0.02, 0.02, 0.02, 1.0};
    webkit_web_view_set_background_color(reference.view, &nearBlack);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(reference.view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(reference.view, argv[1]);
    if (read) {
        reference.picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1280, 720);
        g_timeout_add(1000 / 30, readView, &reference);
    }
    g_timeout_add_seconds(std::atoi(argv[2]), finish, &reference);
    gtk_main();
    if (reference.picture)
        cairo_surface_destroy(reference.picture);
    return 0;
}
