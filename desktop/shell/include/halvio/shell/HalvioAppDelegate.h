#pragma once

#include "halvio/navigation/MainPageController.h"
#include "halvio/navigation/ScriptMessageBridge.h"
#include "halvio/obs/HalvioOBSBridge.h"
#include "halvio/output/HalvioFrameBridge.h"
#include "halvio/output/OutputCaptureLoop.h"
#include "halvio/output/OutputWindows.h"
#include "halvio/output/WebViewCaptureSource.h"
#include "halvio/shell/BrowserContext.h"
#include "halvio/shell/DesktopEnvironment.h"
#include "halvio/shell/KeyMonitor.h"
#include "halvio/shell/WebsiteSelection.h"
#include "halvio/update/RequiredUpdateCheck.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

namespace halvio {

class ApplicationMenu;
class BrowserViewHandlers;
class HalvioCameraFrameRouter;
class LaunchGate;
class MainWindow;
class TirneloFrameSink;

// The single controller of HalvioDesktop: owns every long-lived object of the
// application, creates them in order and wires them to each other, and
// answers the application's lifecycle. The window, the browser's engine
// side, the menu, the launch gate and the views' handlers are objects of
// their own. Callbacks hold it weakly.
//
// Bound to the main thread.
class HalvioAppDelegate final : public std::enable_shared_from_this<HalvioAppDelegate> {
public:
    static constexpr const char *kUserAgent = BrowserContext::kUserAgent;

    static std::shared_ptr<HalvioAppDelegate> create(GtkApplication *application, DesktopEnvironment environment);
    ~HalvioAppDelegate();
    HalvioAppDelegate(const HalvioAppDelegate &) = delete;
    HalvioAppDelegate &operator=(const HalvioAppDelegate &) = delete;

    // GApplication's "activate": the first launches, every later one (a
    // second launch of the program) reopens the main window. "shutdown" ends.
    void activate();
    void shutdown();
    // Control+Q and the update alert: the Output page's stop hook, then the
    // standard termination. Once.
    void quitApplication();
    // The process's exit status once the application has ended: non-zero
    // after a failed self-test.
    int exitStatus() const { return exitStatus_; }

    // The "Website" menu's choice, by host.
    void selectWebsite(const std::string &host);
    std::string selectedWebsiteHost() const;
    // Stops the capture and lets go of the memory sized for its pictures.
    void stopCapture();
    // Stops the Output capture and hides its windows (Stop button, Escape, Control+W).
    void stopOutputAndHide();
    // Created with the first frame; it feeds both cameras.
    HalvioCameraFrameRouter &cameraFrameRouter();

    // State the tests look at.
    GtkWindow *window() const;
    WebKitWebView *mainWebView() const;
    bool isLoadingOverlayShown() const;
    const std::vector<GtkWindow *> &childWindows() const { return childWindows_; }
    OutputWindows &outputWindows() { return *outputWindows_; }
    OutputCaptureLoop &outputCapture() { return *outputCapture_; }
    WebViewCaptureSource &outputCaptureSource() { return outputCaptureSource_; }
    MainPageController &mainPage() { return *mainPage_; }
    bool isQuitting() const { return isQuitting_; }

private:
    HalvioAppDelegate(GtkApplication *application, DesktopEnvironment environment);
    void connectSubsystems();
    void launch();
    void outputWindowCreated(GtkWindow *window);
    void windowClosed(GtkWindow *window);
    // The platform's standard termination; "shutdown" follows.
    void terminate();

    GtkApplication *const application_;
    const DesktopEnvironment environment_;

    // In order of creation; destroyed the other way round.
    std::unique_ptr<MainWindow> mainWindow_;
    // The popup windows: the Output window while it is open.
    std::vector<GtkWindow *> childWindows_;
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
    std::unique_ptr<BrowserContext> browserContext_;
    std::unique_ptr<MainPageController> mainPage_;
    std::unique_ptr<BrowserViewHandlers> viewHandlers_;
    std::unique_ptr<ApplicationMenu> menu_;
    std::shared_ptr<LaunchGate> launchGate_;

    bool isQuitting_ = false;
    bool launched_ = false;
    int exitStatus_ = 0;
};

} // namespace halvio
