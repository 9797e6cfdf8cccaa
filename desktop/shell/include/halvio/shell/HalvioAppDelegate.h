#pragma once

#include "halvio/navigation/MainPageController.h"
#include "halvio/navigation/ScriptMessageBridge.h"
#include "halvio/obs/HalvioOBSBridge.h"
#include "halvio/output/HalvioFrameBridge.h"
#include "halvio/output/OutputCaptureLoop.h"
#include "halvio/output/OutputWindows.h"
#include "halvio/output/WebViewCaptureSource.h"
#include "halvio/shell/DesktopEnvironment.h"
#include "halvio/shell/KeyMonitor.h"
#include "halvio/update/RequiredUpdateCheck.h"
#include "halvio/shell/WebsiteSelection.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvio {

class TirneloFrameSink;
class HalvioCameraFrameRouter;
class WebProcessWarmUp;
// The camera activation subsystem's object, which the delegate owns once it exists.
class HalvioCameraExtensionInstaller;

// The single controller of HalvioDesktop: builds the main window around the
// browser view, gates launch on the required-update check, keeps the view on
// the web application, and owns every long-lived object of the application.
// Everything runs on the main thread.
class HalvioAppDelegate final : public MainPageView {
public:
    // The web application knows this program by this exact user agent. The
    // browser view's web process extension sends and reports it.
    static constexpr const char *kUserAgent = "HalvioDesktop/0.1;macos";
    // WebKitGTK's own setting refuses ';' in a product version; this is what
    // requests the extension never sees (WebSocket handshakes, workers)
    // carry.
    static constexpr const char *kFallbackUserAgent = "HalvioDesktop/0.1 (macos)";
    static constexpr int kWindowWidth = 1280;
    static constexpr int kWindowHeight = 820;

    HalvioAppDelegate(GtkApplication *application, DesktopEnvironment environment);
    ~HalvioAppDelegate() override;
    HalvioAppDelegate(const HalvioAppDelegate &) = delete;
    HalvioAppDelegate &operator=(const HalvioAppDelegate &) = delete;

    // Application lifecycle: the first "activate" launches, every later one
    // (a second launch of the program) is a reopen; "shutdown" terminates.
    void applicationDidFinishLaunching();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void applicationWillTerminate();
    void quitApplication();
    // The process's exit status once the application has ended: non-zero
    // after a failed self-test.
    int exitStatus() const { return exitStatus_; }

    // Site choice, read afresh from the bundle settings and user defaults.
    std::optional<std::string> configuredBootstrapURL() const;
    bool isLocalDevelopmentBuild() const;
    std::string selectedWebsiteHost() const;
    std::string selectedBootstrapURL() const;
    // The "Website" menu's action, with the chosen item's host.
    void selectWebsite(const std::string &host);

    // The Output window and its capture. The frame bridge's callbacks call
    // these; so do the Stop button, Escape and Control+W.
    void startOutputPageCapture(CaptureRect rect, int64_t width, int64_t height, int64_t fps);
    void stopOutputPageCapture();
    void resizeOutputWindows(double aspectRatio);
    void stopOutputAndHide();
    void endOutputSession();
    // Created with the first frame; it feeds both cameras.
    HalvioCameraFrameRouter &cameraFrameRouter();

    // State the tests and later subsystems look at.
    GtkWindow *window() const { return window_; }
    WebKitWebView *mainWebView() const { return mainWebView_; }
    const std::vector<GtkWindow *> &childWindows() const { return childWindows_; }
    OutputWindows &outputWindows() { return *outputWindows_; }
    OutputCaptureLoop &outputCapture() { return *outputCapture_; }
    WebViewCaptureSource &outputCaptureSource() { return outputCaptureSource_; }
    HalvioFrameBridge &frameBridge() { return *frameBridge_; }
    MainPageController &mainPage() { return *mainPage_; }
    bool isLoadingOverlayShown() const override { return loadingOverlay_ != nullptr; }
    bool isQuitting() const { return isQuitting_; }
    bool hasLaunched() const { return launched_; }

private:
    // MainPageView
    bool hasBrowserView() const override { return mainWebView_ != nullptr; }
    bool hasContentView() const override { return mainContentView_ != nullptr; }
    void addLoadingOverlay() override;
    void removeLoadingOverlay() override;
    std::optional<std::string> currentAddress() const override;
    void loadRequest(const std::string &url, bool noCacheHeader) override;
    void loadErrorDocument(const std::string &html) override;
    void stopLoading() override;

    WebsiteSettings websiteSettings() const;
    void verifyOutputLayout();
    void connectFrameBridge();
    void registerScriptChannels(WebKitUserContentManager *manager);
    void outputWindowCreated(GtkWindow *window);
    void configureApplicationMenu();
    void showAbout();
    GtkWidget *createMainWebView();
    void trustTestCertificate(WebKitWebContext *context);
    void createMainWindow(const std::string &title);
    void checkForRequiredUpdate(RequiredUpdateCompletion completion);
    void continueLaunching(const std::string &webURL);
    void activateCameraExtensionIfNeeded();
    void showRequiredUpdateAlert(const std::string &downloadURL);
    // The platform's standard termination; "shutdown" follows.
    void terminate();
    // Callbacks that may outlive the delegate hold this weakly.
    std::weak_ptr<HalvioAppDelegate *> weakSelf() const;

    // Browser view callbacks, for the main view and the popup views.
    void connectBrowserViewSignals(WebKitWebView *view);
    bool decidePolicy(WebKitWebView *view, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type);
    void loadChanged(WebKitWebView *view, WebKitLoadEvent event);
    bool loadFailed(WebKitWebView *view, const NavigationFailure &failure);
    GtkWidget *createPopupWebView(WebKitWebView *view, WebKitNavigationAction *action);
    void revealChildWebView(WebKitWebView *view);
    bool runFileChooser(WebKitWebView *view, WebKitFileChooserRequest *request);
    bool runScriptDialog(WebKitScriptDialog *dialog);
    bool decidePermission(WebKitWebView *view, WebKitPermissionRequest *request);
    GtkWindow *visibleWindowOf(WebKitWebView *view) const;
    void windowWillClose(GtkWindow *window);

    GtkApplication *const application_;
    DesktopEnvironment environment_;

    // Fields in the order the application's design lists them. Views are
    // owned by their windows; the pointers here clear themselves when the
    // widget is destroyed.
    GtkWindow *window_ = nullptr;
    std::vector<GtkWindow *> childWindows_;
    // The Output window, its strip, Stop button and web view.
    std::shared_ptr<OutputWindows> outputWindows_;
    std::unique_ptr<KeyMonitor> outputKeyMonitor_;
    std::unique_ptr<KeyMonitor> quitKeyMonitor_;
    std::shared_ptr<HalvioFrameBridge> frameBridge_;
    std::shared_ptr<TirneloFrameSink> tirneloSink_;
    std::shared_ptr<HalvioCameraFrameRouter> cameraFrameRouter_;
    // The capture loop's timer, rectangle, sizes, rate and metrics live in it.
    WebViewCaptureSource outputCaptureSource_;
    std::shared_ptr<OutputCaptureLoop> outputCapture_;
    std::shared_ptr<HalvioOBSBridge> obsBridge_;
    std::shared_ptr<HalvioRetryBridge> retryBridge_;
    WebKitWebView *mainWebView_ = nullptr;
    std::unique_ptr<WebProcessWarmUp> webProcessWarmUp_;
    GtkWidget *mainContentView_ = nullptr;
    GtkWidget *loadingOverlay_ = nullptr;
    // loadingStartedAt, pendingNavigationFailure, retryURL, connectionRetry,
    // connectionRetryDelay and showingConnectionError live in the page controller.
    std::unique_ptr<MainPageController> mainPage_;
    bool isQuitting_ = false;
    std::shared_ptr<HalvioCameraExtensionInstaller> extensionInstaller_;

    bool launched_ = false;
    bool gateStarted_ = false;
    bool mainLoadFailed_ = false;
    std::function<void()> overlayDrawnHandler_;
    GSimpleAction *websiteAction_ = nullptr;
    int exitStatus_ = 0;
    std::shared_ptr<HalvioAppDelegate *> lifetime_;
};

} // namespace halvio
