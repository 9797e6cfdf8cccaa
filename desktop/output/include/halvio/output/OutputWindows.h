#pragma once

#include "halvio/output/OutputGeometry.h"

#include <platform/dispatch/Queue.h>

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvio {

class HalvioOutputWindow;
class HalvioStopButton;
class OutputControlsWindow;

// The Output window, its controls strip and the web view every popup of the
// main page lands in: creating them for the first popup and reusing them for
// later ones, sizing and placing both windows, revealing them, the stop
// script and the delayed hiding, and what closing does. Windows and views
// belong to GTK; the pointers here clear themselves when a widget goes.
// Bound to the main thread.
class OutputWindows : public std::enable_shared_from_this<OutputWindows> {
public:
    // What the application does around the windows.
    struct Hooks {
        // A popup view was made; connect its browser signals.
        std::function<void(WebKitWebView *)> webViewCreated;
        // A new Output window, to be counted among the popup windows.
        std::function<void(GtkWindow *)> outputWindowCreated;
        // Escape, Control+W, the Stop button or an attempt to close: stop the output.
        std::function<void()> stopRequested;
        // A window really closed (destroyed).
        std::function<void(GtkWindow *)> windowClosed;
    };

    // The page whose popup gets the marker script and autoplay.
    static constexpr const char *kOutputPageName = "camera-output.php";
    static constexpr const char *kOutputMarkerScript = "window.__HALVIO_INTEL_OUTPUT__ = true;";
    // Where the marker may run: the Output page at any address and query.
    static constexpr const char *kOutputPagePattern = "*://*/*camera-output.php*";
    static constexpr const char *kStopOutputScript =
        "(function(){if(window.__halvioStopOutput){window.__halvioStopOutput();}var "
        "stopOutput=document.getElementById('stopBtn');if(stopOutput)stopOutput.click();try{if(window.opener&&!"
        "window.opener.closed){var stopDashboard=window.opener.document.getElementById('stopAiBtn');if("
        "stopDashboard)stopDashboard.click();var stopCamera=window.opener.document.getElementById('stopCameraBtn');"
        "if(stopCamera)stopCamera.click();}}catch(e){}})();";
    static constexpr platform::Duration kHideAfterScript = std::chrono::milliseconds(500);
    static constexpr platform::Duration kHideAfterStop = std::chrono::milliseconds(1000);

    static std::shared_ptr<OutputWindows> create(GtkApplication *application, platform::Queue &mainQueue, Hooks hooks);
    ~OutputWindows();
    OutputWindows(const OutputWindows &) = delete;
    OutputWindows &operator=(const OutputWindows &) = delete;

    // The browser's request for a new window from `opener` for `address`:
    // the web view that will show it, hidden until revealed. The first popup
    // creates the Output window; later ones replace the page it shows.
    GtkWidget *openPopup(WebKitWebView *opener, const std::optional<std::string> &address);

    // A hidden Output window without a web view (the layout self-test's).
    void createOutputWindow();
    void createOutputControlsWindow();
    void resizeOutputWindows(double aspectRatio);
    // Shows the Output web view, its window and the strip in front.
    void revealOutput();
    // Runs the stop script in the Output page and hides both windows 0.5 s
    // after it finishes, and in any case 1.0 s from now.
    void stopPageAndHide();
    void hideWindows();
    // Closes both windows for good.
    void closeWindows();

    GtkWindow *outputWindow() const { return outputWindow_; }
    GtkWindow *outputControlsWindow() const { return outputControlsWindow_; }
    HalvioStopButton *outputStopButton() const;
    OutputControlsWindow *controls() const;
    WebKitWebView *outputWebView() const { return outputWebView_; }
    // The Output window has the keyboard focus.
    bool isOutputWindowKey() const;

    // Screen frames as the layout rules see them (bottom-left origin), read
    // back from the windows.
    std::optional<OutputRect> outputFrame() const;
    std::optional<OutputRect> controlsFrame() const;
    // The visible frame (work area) the windows are laid out in, top-left.
    OutputRect visibleFrameTopLeft() const;

private:
    OutputWindows(GtkApplication *application, platform::Queue &mainQueue, Hooks hooks);

    WebKitWebView *createWebView(WebKitWebView *opener);
    void place(GtkWindow *window, const OutputRect &frame) const;
    void allocateWhileHidden(const OutputRect &frame) const;
    void removeMarkerScript();
    std::optional<OutputRect> frameOf(GtkWindow *window) const;
    GdkMonitor *monitor() const;
    double screenBottom() const;
    void outputWindowDestroyed(GtkWindow *window);
    void controlsWindowDestroyed(GtkWindow *window);

    GtkApplication *const application_;
    platform::Queue &mainQueue_;
    const Hooks hooks_;

    GtkWindow *outputWindow_ = nullptr;
    GtkWindow *outputControlsWindow_ = nullptr;
    GtkWidget *outputStopButton_ = nullptr;
    WebKitWebView *outputWebView_ = nullptr;
    // The marker script of the current Output window, and the content manager it was added to.
    WebKitUserScript *markerScript_ = nullptr;
    WebKitUserContentManager *markerManager_ = nullptr;
};

// Whether `address` names the Output page: its last path component is exactly "camera-output.php".
bool isOutputPageAddress(const std::optional<std::string> &address);

} // namespace halvio
