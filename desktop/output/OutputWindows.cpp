// The Output window and its strip: popups, sizing, reveal, stop and close.

#include "halvio/output/OutputWindows.h"

#include "halvio/output/HalvioOutputWindow.h"
#include "halvio/output/HalvioStopButton.h"
#include "halvio/output/OutputControlsWindow.h"
#include "halvio/output/WeakObject.h"
#include "halvio/navigation/Uri.h"

#include <platform/dispatch/Task.h>

#include <algorithm>
#include <cstring>

namespace halvio {

namespace {

OutputRect rectOf(const GdkRectangle &rect)
{
    return {static_cast<double>(rect.x), static_cast<double>(rect.y), static_cast<double>(rect.width),
            static_cast<double>(rect.height)};
}

} // namespace

// Compares only the last path segment, exactly and with case. Scheme, host and query play no part,
// and an absent or unparsable address is simply not the Output page.
bool isOutputPageAddress(const std::optional<std::string> &address)
{
    if (!address)
        return false;
    const UriPtr uri(g_uri_parse(address->c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri)
        return false;
    const std::string path = g_uri_get_path(uri.get());
    const std::size_t slash = path.rfind('/');
    // For "/a/b" the last slash is at 2, so the text from 3, "b", is compared. A path without a
    // slash is compared whole.
    return path.substr(slash == std::string::npos ? 0 : slash + 1) == OutputWindows::kOutputPageName;
}

// The object must be owned by a shared_ptr: the window, button and script callbacks take
// weak_from_this, which locks to nothing without such an owner.
std::shared_ptr<OutputWindows> OutputWindows::create(GtkApplication *application, platform::Queue &mainQueue,
                                                     Hooks hooks)
{
    return std::shared_ptr<OutputWindows>(new OutputWindows(application, mainQueue, std::move(hooks)));
}

OutputWindows::OutputWindows(GtkApplication *application, platform::Queue &mainQueue, Hooks hooks)
    : application_(application)
    , mainQueue_(mainQueue)
    , hooks_(std::move(hooks))
{
}

// The signal handlers hold a plain pointer to this object, so they have to be disconnected before
// it goes. The GTK windows are not destroyed here; closeWindows does that.
OutputWindows::~OutputWindows()
{
    if (outputWindow_)
        g_signal_handlers_disconnect_by_data(outputWindow_, this);
    if (outputControlsWindow_)
        g_signal_handlers_disconnect_by_data(outputControlsWindow_, this);
    if (HalvioOutputWindow *window = HalvioOutputWindow::fromWindow(outputWindow_))
        window->closeOutput = nullptr;
    trackWeakly(outputWindow_, static_cast<GtkWindow *>(nullptr));
    trackWeakly(outputControlsWindow_, static_cast<GtkWindow *>(nullptr));
    trackWeakly(outputStopButton_, static_cast<GtkWidget *>(nullptr));
    trackWeakly(outputWebView_, static_cast<WebKitWebView *>(nullptr));
    removeMarkerScript();
}

// Script and manager are set together in openPopup and cleared together here, so repeated calls do
// nothing more. The script is taken out of the manager before either reference is dropped. The
// manager has its own reference because the opener may be gone by then.
void OutputWindows::removeMarkerScript()
{
    if (markerManager_ && markerScript_)
        webkit_user_content_manager_remove_script(markerManager_, markerScript_);
    if (markerScript_)
        webkit_user_script_unref(markerScript_);
    if (markerManager_)
        g_object_unref(markerManager_);
    markerScript_ = nullptr;
    markerManager_ = nullptr;
}

// Returns the view the popup is to load in. The address is read only for the aspect ratio and the
// marker; nothing here loads it. With a window and view at hand only the view is replaced, and the
// marker script stays as it was. Otherwise both windows are built anew. Neither window is
// presented here; that is left to revealOutput.
GtkWidget *OutputWindows::openPopup(WebKitWebView *opener, const std::optional<std::string> &address)
{
    const double aspect = outputAspectRatio(address);
    if (outputWindow_ && outputWebView_) {
        // Reuse: the engine loads a popup only into a view made for it, so a
        // fresh view with the same configuration takes the old one's place.
        hideWindows();
        WebKitWebView *view = createWebView(opener);
        HalvioOutputWindow::fromWindow(outputWindow_)->setContent(GTK_WIDGET(view));
        gtk_widget_show(GTK_WIDGET(view));
        resizeOutputWindows(aspect);
        return GTK_WIDGET(view);
    }

    // A popup shares its opener's content manager, so the marker would reach
    // the main view's next page too. It is allowed only on the Output page's
    // own path, in top frames.
    WebKitUserContentManager *manager = webkit_web_view_get_user_content_manager(opener);
    // The fields can hold just one script, so an earlier one must be removed before they are
    // overwritten, or it would stay in its manager with nothing left to remove it by.
    removeMarkerScript();
    if (isOutputPageAddress(address)) {
        const char *const allowList[] = {kOutputPagePattern, nullptr};
        markerScript_ = webkit_user_script_new(kOutputMarkerScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
        webkit_user_content_manager_add_script(manager, markerScript_);
        markerManager_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager));
    }

    // The order matters: the strip is created only when the Output window exists, and sizing comes
    // last so that it reaches both windows and gives the new view its size before the page loads.
    createOutputWindow();
    WebKitWebView *view = createWebView(opener);
    HalvioOutputWindow::fromWindow(outputWindow_)->setContent(GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    createOutputControlsWindow();
    resizeOutputWindows(aspect);
    return GTK_WIDGET(view);
}

WebKitWebView *OutputWindows::createWebView(WebKitWebView *opener)
{
    // Related to the opener: same web process, context, settings (media plays
    // without a gesture there), script channels and content manager.
    auto *view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener));
    GdkRGBA nearBlack = {0.02, 0.02, 0.02, 1};
    webkit_web_view_set_background_color(view, &nearBlack);
    trackWeakly(outputWebView_, view);
    // Called once the view is tracked, so a hook that calls back into this object finds it as the
    // current view.
    if (hooks_.webViewCreated)
        hooks_.webViewCreated(view);
    return view;
}

// The closeOutput callback holds a weak pointer and does nothing once this object is gone. The two
// signal handlers hold a plain one, which is why the destructor and outputWindowDestroyed
// disconnect them.
void OutputWindows::createOutputWindow()
{
    HalvioOutputWindow *window = HalvioOutputWindow::create(application_);
    trackWeakly(outputWindow_, window->window());
    window->closeOutput = [weak = weak_from_this()] {
        if (const auto self = weak.lock(); self && self->hooks_.stopRequested)
            self->hooks_.stopRequested();
    };
    // Closing the window by the window manager stops the output instead.
    g_signal_connect(outputWindow_, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer self) -> gboolean {
                         auto *windows = static_cast<OutputWindows *>(self);
                         if (windows->hooks_.stopRequested)
                             windows->hooks_.stopRequested();
                         // True ends the handling of the event. Otherwise GTK's default would
                         // destroy the window at once, before the page had been asked to stop.
                         return true;
                     }),
                     this);
    g_signal_connect(outputWindow_, "destroy", G_CALLBACK(+[](GtkWidget *widget, gpointer self) {
                         static_cast<OutputWindows *>(self)->outputWindowDestroyed(GTK_WINDOW(widget));
                     }),
                     this);
    if (hooks_.outputWindowCreated)
        hooks_.outputWindowCreated(outputWindow_);
}

// Does nothing without an Output window, since the strip is created for that window.
void OutputWindows::createOutputControlsWindow()
{
    if (!outputWindow_)
        return;
    HalvioStopButton *button = HalvioStopButton::create([weak = weak_from_this()] {
        if (const auto self = weak.lock(); self && self->hooks_.stopRequested)
            self->hooks_.stopRequested();
    });
    OutputControlsWindow *controls = OutputControlsWindow::create(outputWindow_, button);
    trackWeakly(outputControlsWindow_, controls->window());
    trackWeakly(outputStopButton_, button->widget());
    g_signal_connect(outputControlsWindow_, "destroy", G_CALLBACK(+[](GtkWidget *widget, gpointer self) {
                         static_cast<OutputWindows *>(self)->controlsWindowDestroyed(GTK_WINDOW(widget));
                     }),
                     this);
    // The strip stays hidden until revealOutput shows it after the Output window.
    gtk_widget_hide(GTK_WIDGET(outputControlsWindow_));
}

HalvioStopButton *OutputWindows::outputStopButton() const
{
    return HalvioStopButton::fromWidget(outputStopButton_);
}

OutputControlsWindow *OutputWindows::controls() const
{
    return OutputControlsWindow::fromWindow(outputControlsWindow_);
}

// Prefers the monitor the Output window is on, then the primary one, then the first. A window has
// no GdkWindow until it is realized, and some displays, Wayland ones among them, name no primary
// monitor, so each step can come up empty.
GdkMonitor *OutputWindows::monitor() const
{
    GdkDisplay *display = gdk_display_get_default();
    if (!display)
        return nullptr;
    if (outputWindow_) {
        if (GdkWindow *window = gtk_widget_get_window(GTK_WIDGET(outputWindow_)))
            if (GdkMonitor *monitor = gdk_display_get_monitor_at_window(display, window))
                return monitor;
    }
    if (GdkMonitor *primary = gdk_display_get_primary_monitor(display))
        return primary;
    return gdk_display_get_monitor(display, 0);
}

// The work area leaves out panels and docks. One without width or height is not used, and the
// fallback frame stands in for it.
OutputRect OutputWindows::visibleFrameTopLeft() const
{
    if (GdkMonitor *monitor = this->monitor()) {
        GdkRectangle workArea;
        gdk_monitor_get_workarea(monitor, &workArea);
        if (workArea.width > 0 && workArea.height > 0)
            return rectOf(workArea);
    }
    return kFallbackVisibleFrame;
}

// The line that vertical flips are measured from, in GDK's coordinates. A monitor starting at y
// 200 with height 900 gives 1100. It is the full monitor's bottom, not the work area's, so a
// bottom panel still counts as space below the visible frame.
double OutputWindows::screenBottom() const
{
    if (GdkMonitor *monitor = this->monitor()) {
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        return geometry.y + geometry.height;
    }
    return kFallbackVisibleFrame.maxY();
}

// Layout works with y growing upwards, so the work area is flipped on the way in and place flips
// the frames back. With a screen bottom of 1080, a work area at y 30 of height 1050 becomes y 0. A
// ratio that is zero, negative or not finite yields no layout, and both windows stay as they are.
void OutputWindows::resizeOutputWindows(double aspectRatio)
{
    if (!outputWindow_)
        return;
    const OutputRect visible = flipVertically(visibleFrameTopLeft(), screenBottom());
    const std::optional<OutputLayout> layout = layoutOutputWindows(visible, aspectRatio);
    if (!layout)
        return;
    place(outputWindow_, layout->outputFrame);
    if (outputControlsWindow_)
        place(outputControlsWindow_, layout->controlsFrame);
    allocateWhileHidden(layout->outputFrame);
    // The button's frame is relative to the strip, not the screen, so it is flipped within the
    // strip's height.
    if (HalvioStopButton *button = outputStopButton())
        button->setFrame(flipVertically(layout->buttonFrame, kControlsStripHeight));
}

// The one place where a window is moved: bottom-left frames become GDK's top-left positions here.
void OutputWindows::place(GtkWindow *window, const OutputRect &frame) const
{
    const WindowPlacement placement = placementOf(flipVertically(frame, screenBottom()));
    gtk_window_move(window, placement.x, placement.y);
    gtk_window_resize(window, placement.width, placement.height);
}

// A page lays itself out at its view's size as it loads, and the Output page
// loads before its window shows. GTK sizes nothing in a hidden window, so the
// window is given its size here and its page sees the size it will be shown at.
void OutputWindows::allocateWhileHidden(const OutputRect &frame) const
{
    GtkWidget *window = GTK_WIDGET(outputWindow_);
    // A mapped window gets its size from GTK in the usual way, and without a view there is no page
    // to prepare.
    if (gtk_widget_get_mapped(window) || !outputWebView_)
        return;
    // Realizing creates the window's native resources without showing it, so its contents can be
    // given a size.
    gtk_widget_realize(window);
    GtkRequisition minimum;
    gtk_widget_get_preferred_size(window, &minimum, nullptr);
    const WindowPlacement size = placementOf(frame);
    // GTK expects an allocation no smaller than the widget's minimum, and expects that minimum to
    // be asked for first. A layout width of 150 with a minimum of 200 is therefore allocated as
    // 200.
    GtkAllocation allocation = {0, 0, std::max(size.width, minimum.width), std::max(size.height, minimum.height)};
    gtk_widget_size_allocate(window, &allocation);
}

// The reverse of place: GTK's top-left position and size become a bottom-left frame again through
// the same screenBottom. Values are whole pixels, so they can differ slightly from the layout's. A
// null window has no frame.
std::optional<OutputRect> OutputWindows::frameOf(GtkWindow *window) const
{
    if (!window)
        return std::nullopt;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    return flipVertically({static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
                           static_cast<double>(height)},
                          screenBottom());
}

std::optional<OutputRect> OutputWindows::outputFrame() const
{
    return frameOf(outputWindow_);
}

std::optional<OutputRect> OutputWindows::controlsFrame() const
{
    return frameOf(outputControlsWindow_);
}

void OutputWindows::revealOutput()
{
    if (outputWebView_)
        gtk_widget_show(GTK_WIDGET(outputWebView_));
    if (!outputWindow_)
        return;
    // The strip is presented after the Output window, so the request to raise it is the later one.
    gtk_widget_show(GTK_WIDGET(outputWindow_));
    gtk_window_present(outputWindow_);
    if (outputControlsWindow_) {
        gtk_widget_show(GTK_WIDGET(outputControlsWindow_));
        gtk_window_present(outputControlsWindow_);
    }
}

bool OutputWindows::isOutputWindowKey() const
{
    return outputWindow_ && gtk_window_is_active(outputWindow_);
}

// Hiding is scheduled twice. One timer starts when the stop script finishes; the other starts at
// once, so a page that never answers, or a missing view, cannot keep the windows open.
void OutputWindows::stopPageAndHide()
{
    if (outputWebView_) {
        // The C callback can carry only a plain pointer, so the weak pointer travels on the heap.
        // The callback takes it into a unique_ptr first, which frees it on each path, even when
        // this object is already gone.
        auto *weak = new std::weak_ptr<OutputWindows>(weak_from_this());
        webkit_web_view_evaluate_javascript(
            outputWebView_, kStopOutputScript, -1, nullptr, nullptr, nullptr,
            +[](GObject *view, GAsyncResult *result, gpointer data) {
                std::unique_ptr<std::weak_ptr<OutputWindows>> weak(static_cast<std::weak_ptr<OutputWindows> *>(data));
                // Errors of the page's stop hooks do not matter; the windows hide either way.
                if (JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
                    g_object_unref(value);
                if (const auto self = weak->lock())
                    self->mainQueue_.asyncAfter(kHideAfterScript,
                                                platform::weakTask(self, [](OutputWindows &windows) {
                                                    windows.hideWindows();
                                                }));
            },
            weak);
    }
    mainQueue_.asyncAfter(kHideAfterStop,
                          platform::weakTask(weak_from_this(), [](OutputWindows &windows) { windows.hideWindows(); }));
}

// The windows are kept, not destroyed, so the next openPopup can use them again.
void OutputWindows::hideWindows()
{
    if (outputControlsWindow_)
        gtk_widget_hide(GTK_WIDGET(outputControlsWindow_));
    if (outputWindow_)
        gtk_widget_hide(GTK_WIDGET(outputWindow_));
}

// Each destroy signal runs its handler during the call. Closing the strip first clears
// outputControlsWindow_, so outputWindowDestroyed finds no strip to destroy again.
void OutputWindows::closeWindows()
{
    if (outputControlsWindow_)
        gtk_widget_destroy(GTK_WIDGET(outputControlsWindow_));
    if (outputWindow_)
        gtk_widget_destroy(GTK_WIDGET(outputWindow_));
}

// Disconnected first, because GTK may emit destroy more than once. The hook gets the window from
// the parameter, as the member has been reset by then.
void OutputWindows::controlsWindowDestroyed(GtkWindow *window)
{
    g_signal_handlers_disconnect_by_data(window, this);
    trackWeakly(outputControlsWindow_, static_cast<GtkWindow *>(nullptr));
    trackWeakly(outputStopButton_, static_cast<GtkWidget *>(nullptr));
    if (hooks_.windowClosed)
        hooks_.windowClosed(window);
}

void OutputWindows::outputWindowDestroyed(GtkWindow *window)
{
    g_signal_handlers_disconnect_by_data(window, this);
    // The strip does not outlive its Output window. Its own handler runs inside this call, so
    // windowClosed reports the strip before the Output window.
    if (outputControlsWindow_)
        gtk_widget_destroy(GTK_WIDGET(outputControlsWindow_));
    trackWeakly(outputWindow_, static_cast<GtkWindow *>(nullptr));
    trackWeakly(outputWebView_, static_cast<WebKitWebView *>(nullptr));
    // The next popup makes a new window with a configuration of its own.
    removeMarkerScript();
    if (hooks_.windowClosed)
        hooks_.windowClosed(window);
}

} // namespace halvio
