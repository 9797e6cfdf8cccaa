// The main window around the browser view, and the loading overlay over it.
#include "halvio/shell/MainWindow.h"

#include "halvio/navigation/LoadingOverlay.h"
#include "halvio/output/SeatDevices.h"
#include "halvio/output/WeakObject.h"

namespace halvio {

namespace {

// The same grey as the style sheet below: 17 / 255 is about 0.067.
constexpr GdkRGBA kBackground = {0.067, 0.067, 0.067, 1.0};

void applyBackground(GtkWidget *widget)
{
    // Built on the first call and shared by every widget styled afterwards.
    static GtkCssProvider *provider = [] {
        GtkCssProvider *css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, ".halvio-background { background-color: rgb(17, 17, 17); }", -1,
                                        nullptr);
        return css;
    }();
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), "halvio-background");
}

} // namespace

MainWindow::MainWindow(GtkApplication *application)
    : application_(application)
{
}

MainWindow::~MainWindow()
{
    // The draw handler carries `this` as its data, so it has to be off the overlay before this
    // object goes; the widgets can outlive it.
    connections_.disconnectAll();
    trackWeakly(window_, static_cast<GtkWindow *>(nullptr));
    trackWeakly(contentView_, static_cast<GtkWidget *>(nullptr));
    trackWeakly(webView_, static_cast<WebKitWebView *>(nullptr));
    trackWeakly(loadingOverlay_, static_cast<GtkWidget *>(nullptr));
}

// Has to run before show() and addLoadingOverlay(), which both put widgets together around
// contentView_.
void MainWindow::setBrowserView(WebKitWebView *browserView)
{
    GtkWidget *contentView = gtk_overlay_new();
    applyBackground(contentView);
    trackWeakly(contentView_, contentView);

    // The view paints this colour where the page has not painted its own, so it matches the window
    // around it.
    webkit_web_view_set_background_color(browserView, &kBackground);
    gtk_widget_set_hexpand(GTK_WIDGET(browserView), true);
    gtk_widget_set_vexpand(GTK_WIDGET(browserView), true);
    trackWeakly(webView_, browserView);
    gtk_container_add(GTK_CONTAINER(contentView), GTK_WIDGET(browserView));
}

void MainWindow::show(const std::string &title)
{
    GtkWidget *window = gtk_application_window_new(application_);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
    centreOnScreen(GTK_WINDOW(window));
    applyBackground(window);
    gtk_container_add(GTK_CONTAINER(window), contentView_);
    // Closing only hides the main window; the page and its retries go on.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget *widget, GdkEvent *, gpointer) -> gboolean {
                         gtk_widget_hide(widget);
                         // True stops GTK's default handling, which would destroy the window. It
                         // therefore survives a close, window_ stays set and present() can bring
                         // it back.
                         return true;
                     }),
                     nullptr);
    trackWeakly(window_, GTK_WINDOW(window));
    // GTK 3 widgets start hidden, so the content view and the browser view inside it need showing
    // as well as the window.
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
}

void MainWindow::present()
{
    // Null until show() has run, and then there is nothing to raise.
    if (window_)
        gtk_window_present(window_);
}

// Keeps one handler, run at the overlay's next draw and then dropped; setting another before that
// replaces it.
void MainWindow::whenOverlayDrawn(std::function<void()> handler)
{
    overlayDrawn_ = std::move(handler);
}

// Null both before show() and while the window is hidden by a close, so callers get a window only
// when it is showing.
GtkWindow *MainWindow::visibleWindow() const
{
    return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)) ? window_ : nullptr;
}

void MainWindow::addLoadingOverlay()
{
    GtkWidget *overlay = createLoadingOverlay();
    gtk_overlay_add_overlay(GTK_OVERLAY(contentView_), overlay);
    trackWeakly(loadingOverlay_, overlay);
    connections_.connect(overlay, "draw", G_CALLBACK(+[](GtkWidget *, cairo_t *, gpointer self) -> gboolean {
                             auto *window = static_cast<MainWindow *>(self);
                             // The exchange empties the member before the call, so later draws
                             // find nothing to run, and a handler that calls whenOverlayDrawn()
                             // keeps its new registration.
                             if (window->overlayDrawn_)
                                 std::exchange(window->overlayDrawn_, nullptr)();
                             // False lets the draw signal carry on. G_CONNECT_AFTER puts this
                             // handler behind the overlay's own drawing, so the handler runs once
                             // the overlay has painted.
                             return false;
                         }),
                         this, G_CONNECT_AFTER);
}

void MainWindow::removeLoadingOverlay()
{
    // Copied first because the next line clears the field. A second call, or one with no overlay
    // up, finds null and destroys nothing.
    GtkWidget *overlay = loadingOverlay_;
    trackWeakly(loadingOverlay_, static_cast<GtkWidget *>(nullptr));
    if (overlay)
        gtk_widget_destroy(overlay);
}

std::optional<std::string> MainWindow::currentAddress() const
{
    // WebKit gives null before anything has been loaded; null and an empty address both come back
    // as nullopt.
    const char *uri = webView_ ? webkit_web_view_get_uri(webView_) : nullptr;
    if (!uri || !*uri)
        return std::nullopt;
    return std::string(uri);
}

void MainWindow::loadRequest(const std::string &url, bool noCacheHeader)
{
    WebKitURIRequest *request = webkit_uri_request_new(url.c_str());
    if (noCacheHeader) {
        // Headers exist for HTTP requests only, hence the null check. Replacing, not appending,
        // leaves a single Cache-Control value.
        if (SoupMessageHeaders *headers = webkit_uri_request_get_http_headers(request))
            soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    }
    webkit_web_view_load_request(webView_, request);
    g_object_unref(request);
}

void MainWindow::loadErrorDocument(const std::string &html)
{
    // With no base address the document counts as about:blank, so relative links in `html` do not
    // resolve.
    webkit_web_view_load_html(webView_, html.c_str(), nullptr);
}

void MainWindow::stopLoading()
{
    webkit_web_view_stop_loading(webView_);
}

} // namespace halvio
