// The browser views' signal handlers: the main view's navigation policy and load progress, popups, and
// the file, prompt and permission panels of every view.
#pragma once

#include "halvio/navigation/ConnectionFailure.h"
#include "halvio/shell/DesktopEnvironment.h"
#include "halvio/shell/SignalConnections.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

namespace halvio {

class BrowserContext;
class MainPageController;
class MainWindow;
class OutputWindows;

// What the main view and the popup views (the Output window's) report goes
// to the page controller, the Output windows and the panels. Every handler
// is disconnected when this goes; it borrows the objects it is given, which
// must outlive it.
//
// Bound to the main thread.
class BrowserViewHandlers {
public:
    BrowserViewHandlers(const DesktopEnvironment &environment, MainWindow &mainWindow, MainPageController &mainPage,
                        BrowserContext &browserContext, OutputWindows &outputWindows,
                        const std::vector<GtkWindow *> &childWindows);
    ~BrowserViewHandlers();
    BrowserViewHandlers(const BrowserViewHandlers &) = delete;
    BrowserViewHandlers &operator=(const BrowserViewHandlers &) = delete;

    void connect(WebKitWebView *view);

private:
    bool decidePolicy(WebKitWebView *view, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type);
    void loadChanged(WebKitWebView *view, WebKitLoadEvent event);
    bool loadFailed(WebKitWebView *view, const NavigationFailure &failure);
    GtkWidget *createPopupWebView(WebKitNavigationAction *action, WebKitWebView *view);
    void revealChildWebView(WebKitWebView *view);
    bool runFileChooser(WebKitWebView *view, WebKitFileChooserRequest *request);
    bool runScriptDialog(WebKitScriptDialog *dialog);
    bool decidePermission(WebKitWebView *view, WebKitPermissionRequest *request);

    const DesktopEnvironment &environment_;
    MainWindow &mainWindow_;
    MainPageController &mainPage_;
    BrowserContext &browserContext_;
    OutputWindows &outputWindows_;
    const std::vector<GtkWindow *> &childWindows_;
    // The main view's load failed; the engine still reports it finished.
    bool mainLoadFailed_ = false;
    SignalConnections connections_;
};

} // namespace halvio
