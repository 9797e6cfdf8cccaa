// HalvioDesktop's delegate: the application's long-lived objects, their order, their wiring and the lifecycle.
#include "halvio/shell/HalvioAppDelegate.h"

#include "halvio/frames/HalvioCameraFrameRouter.h"
#include "halvio/frames/TirneloFrameSink.h"
#include "halvio/navigation/Uri.h"
#include "halvio/output/HalvioOutputWindow.h"
#include "halvio/output/OutputLayoutSelfTest.h"
#include "halvio/shell/ApplicationMenu.h"
#include "halvio/shell/BrowserViewHandlers.h"
#include "halvio/shell/LaunchGate.h"
#include "halvio/shell/LaunchTrace.h"
#include "halvio/shell/MainWindow.h"
#include "halvio/update/RequiredUpdateAlert.h"

#include <platform/dispatch/Task.h>

#include <algorithm>

namespace halvio {

using platform::weakTask;

namespace {

// The test matters because a page need not define the hook, and calling an undefined one would
// throw inside the page.
constexpr const char *kPageStopHookScript =
    "(function(){if(window.__halvioStopOutput)window.__halvioStopOutput();})()";

bool hasArgument(const std::vector<std::string> &arguments, const std::string &flag)
{
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

} // namespace

// Construction takes two steps because weak_from_this gives an empty pointer until a shared_ptr
// owns the object. The constructor builds the parts; connectSubsystems then wires them with weak
// references to the finished delegate.
std::shared_ptr<HalvioAppDelegate> HalvioAppDelegate::create(GtkApplication *application, DesktopEnvironment environment)
{
    std::shared_ptr<HalvioAppDelegate> delegate(new HalvioAppDelegate(application, std::move(environment)));
    delegate->connectSubsystems();
    return delegate;
}

// The initialisers read environment_ and not the parameter, which has been moved from by then.
// Members are initialised in the order of their declaration, so environment_ has to be declared
// ahead of the fields that use it, and mainWindow_ ahead of mainPage_.
HalvioAppDelegate::HalvioAppDelegate(GtkApplication *application, DesktopEnvironment environment)
    : application_(application)
    , environment_(std::move(environment))
    , mainWindow_(std::make_unique<MainWindow>(application))
    , frameBridge_(std::make_shared<HalvioFrameBridge>(environment_.mainQueue))
    , tirneloSink_(TirneloFrameSink::create())
    , outputCaptureSource_(environment_.mainQueue)
    , obsBridge_(HalvioOBSBridge::create(environment_.defaults))
    , retryBridge_(std::make_shared<HalvioRetryBridge>(environment_.mainQueue))
    , browserContext_(std::make_unique<BrowserContext>(environment_.catalog, environment_.webProcessExtensionDirectory))
    , mainPage_(std::make_unique<MainPageController>(*mainWindow_, environment_.mainQueue,
                                                     environment_.catalog.defaultBootstrapURL()))
{
}

// The objects that call back into others, wired once the delegate can be held weakly.
void HalvioAppDelegate::connectSubsystems()
{
    // The delegate owns the objects that store these callbacks. A strong reference in them would
    // form a cycle, and the delegate would never be destroyed.
    const std::weak_ptr<HalvioAppDelegate> weak = weak_from_this();
    OutputWindows::Hooks hooks;
    hooks.webViewCreated = weakTask(weak, [](HalvioAppDelegate &self, WebKitWebView *view) {
        // viewHandlers_ is created only further down in this function, so no popup view may be
        // made before the wiring is complete. Capture is pointed at the new view at the same
        // moment.
        self.viewHandlers_->connect(view);
        self.outputCaptureSource_.setWebView(view);
    });
    hooks.outputWindowCreated =
        weakTask(weak, [](HalvioAppDelegate &self, GtkWindow *window) { self.outputWindowCreated(window); });
    hooks.stopRequested = weakTask(weak, [](HalvioAppDelegate &self) { self.stopOutputAndHide(); });
    hooks.windowClosed = weakTask(weak, [](HalvioAppDelegate &self, GtkWindow *window) { self.windowClosed(window); });
    outputWindows_ = OutputWindows::create(application_, environment_.mainQueue, std::move(hooks));

    outputCapture_ = OutputCaptureLoop::create(
        environment_.mainQueue, outputCaptureSource_,
        weakTask(weak, [](HalvioAppDelegate &self, CapturedPicture picture, int64_t width, int64_t height, int64_t fps) {
            // Captured pictures and the JPEG frames that come over the frame bridge meet in the
            // same router, so what follows it does not depend on where a frame came from.
            self.cameraFrameRouter().submit(std::move(picture), width, height, fps);
        }));
    frameBridge_->onFrame =
        weakTask(weak, [](HalvioAppDelegate &self, JpegBytes bytes, int64_t width, int64_t height, int64_t fps) {
            self.cameraFrameRouter().submit(std::move(bytes), width, height, fps);
        });
    // Bound to the capture loop and not to the delegate, so the loop has to exist before this
    // line. The layout callback below depends on outputWindows_ in the same way.
    frameBridge_->onCaptureOutput = weakTask(
        outputCapture_, [](OutputCaptureLoop &capture, CaptureRect rect, int64_t width, int64_t height, int64_t fps) {
            capture.startOutputPageCapture(rect, width, height, fps);
        });
    frameBridge_->onStopOutputCapture = weakTask(weak, [](HalvioAppDelegate &self) { self.stopCapture(); });
    frameBridge_->onOutputLayout = weakTask(outputWindows_, [](OutputWindows &windows, int64_t width, int64_t height) {
        // A zero height would divide by zero, so such a message is ignored. A layout of 1920 by
        // 1080 passes on a ratio of about 1.78.
        if (height > 0)
            windows.resizeOutputWindows(static_cast<double>(width) / static_cast<double>(height));
    });
    retryBridge_->onRetry = weakTask(weak, [](HalvioAppDelegate &self) { self.mainPage_->retryMainPage(true); });

    // Needs *outputWindows_, so it cannot move above the creation of the Output windows.
    viewHandlers_ = std::make_unique<BrowserViewHandlers>(environment_, *mainWindow_, *mainPage_, *browserContext_,
                                                          *outputWindows_, childWindows_);
    ApplicationMenu::Hooks menu;
    menu.quit = weakTask(weak, [](HalvioAppDelegate &self) { self.terminate(); });
    menu.chooseWebsite =
        weakTask(weak, [](HalvioAppDelegate &self, const std::string &host) { self.selectWebsite(host); });
    menu.aboutParent = weakTask(weak, [](HalvioAppDelegate &self) -> GtkWindow * { return self.window(); });
    menu_ = std::make_unique<ApplicationMenu>(application_, environment_.bundle, std::move(menu));

    LaunchGate::Outcomes outcomes;
    outcomes.updateRequired = weakTask(weak, [](HalvioAppDelegate &self, const std::string &downloadURL) {
        runRequiredUpdateAlert(self.window(), downloadURL,
                               weakTask(self.weak_from_this(), [](HalvioAppDelegate &self) { self.quitApplication(); }));
    });
    outcomes.loadFirstPage =
        weakTask(weak, [](HalvioAppDelegate &self, const std::string &webURL) { self.mainPage_->loadMainPage(webURL); });
    launchGate_ = LaunchGate::create(environment_, std::move(outcomes));
}

HalvioAppDelegate::~HalvioAppDelegate()
{
    // The rest goes in the reverse order of the fields, handlers before what they call.
    outputCapture_->stopOutputPageCapture();
}

// Launch, reopen, quit

void HalvioAppDelegate::activate()
{
    // GApplication emits activate for the first start and again when a later launch is passed to
    // this process. Later calls build nothing; they bring up the main window, and only if no
    // window at all is visible, so an open Output window is enough to leave things as they are.
    if (launched_) {
        bool visible = false;
        for (GList *item = gtk_application_get_windows(application_); item; item = item->next)
            visible = visible || gtk_widget_get_visible(GTK_WIDGET(item->data));
        if (!visible)
            mainWindow_->present();
        return;
    }
    launched_ = true;
    launch();
}

void HalvioAppDelegate::launch()
{
    LaunchTrace::mark("launched");
    // The self-test branches off before the main view is created, so it ends without loading a
    // page. It is handed the same layout callback that the frame bridge uses, and its result stays
    // in exitStatus_ for HalvioApplication::run to return.
    if (hasArgument(environment_.arguments, "--verify-output-layout")) {
        exitStatus_ = verifyOutputLayout(*outputWindows_, frameBridge_->onOutputLayout, stdout, stderr);
        terminate();
        return;
    }

    // The window is dark throughout; its menus and dialogs follow.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    // The browser view comes first: it starts the web process, which then
    // starts up while the menus and the window are built.
    WebKitWebView *browserView = browserContext_->createMainWebView({{HalvioFrameBridge::kChannelName, frameBridge_},
                                                                     {HalvioOBSBridge::kChannelName, obsBridge_},
                                                                     {"halvioRetry", retryBridge_}});
    // Has to come before the handlers are connected: they recognise the main view by comparing it
    // with mainWindow_.webView(), and until it is set there they would treat this view as a popup.
    mainWindow_->setBrowserView(browserView);
    obsBridge_->setWebView(browserView);
    viewHandlers_->connect(browserView);

    const WebsiteSettings websites = environment_.websiteSettings();
    // A local development build passes a null catalog, so install must accept one.
    menu_->install(isLocalDevelopmentBuild(environment_.catalog, websites) ? nullptr : &environment_.catalog,
                   halvio::selectedWebsiteHost(environment_.catalog, websites));
    if (environment_.bundle.iconFile)
        gtk_window_set_default_icon_from_file(environment_.bundle.iconFile->c_str(), nullptr);

    // Put up before the window is shown, so that the first thing drawn is the overlay and not an
    // empty browser view.
    mainPage_->showLoadingOverlay();
    const std::string webURL = selectedBootstrapURL(environment_.catalog, websites);
    mainWindow_->show(environment_.bundle.displayName.value_or("Halvio Desktop"));
    LaunchTrace::mark("window-shown");

    quitKeyMonitor_ = std::make_unique<KeyMonitor>(
        application_, weakTask(weak_from_this(), [](HalvioAppDelegate &self, const GdkEventKey &event) {
            // False sends the key on to the window and its focused widget; true ends its delivery
            // there.
            if (!isQuitShortcut(event))
                return false;
            self.quitApplication();
            return true;
        }));

    // The overlay must be on screen before anything touches the network.
    mainWindow_->whenOverlayDrawn(weakTask(launchGate_, [](LaunchGate &gate) { gate.overlayDrawn(); }));
    // Arming also starts a timer, so the launch continues even if the overlay never reports that
    // it was drawn. An early report does no harm, since the gate only queues its opening and the
    // address is in place before the queue runs.
    launchGate_->arm(webURL);
}

void HalvioAppDelegate::quitApplication()
{
    // A second request to quit, say from a key pressed again, must not run the page's stop hook
    // twice.
    if (isQuitting_)
        return;
    isQuitting_ = true;
    // The stop hook is for the Output page, so nothing is sent when there is no such view. The
    // length of -1 tells WebKit that the script ends at its null character.
    if (WebKitWebView *outputWebView = outputWindows_->outputWebView())
        webkit_web_view_evaluate_javascript(outputWebView, kPageStopHookScript, -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    terminate();
}

void HalvioAppDelegate::terminate()
{
    // Makes g_application_run return. On the way out GApplication emits its shutdown signal, which
    // leads to shutdown() below.
    g_application_quit(G_APPLICATION(application_));
}

void HalvioAppDelegate::shutdown()
{
    // The monitor goes while the application object still exists, because its destructor
    // disconnects signals from it. The capture is stopped here and again in the destructor, so
    // stopping has to be harmless when nothing runs.
    quitKeyMonitor_.reset();
    outputCapture_->stopOutputPageCapture();
}

// Site choice

std::string HalvioAppDelegate::selectedWebsiteHost() const
{
    // The namespace has to be written out: the plain name would find this member, which takes no
    // arguments.
    return halvio::selectedWebsiteHost(environment_.catalog, environment_.websiteSettings());
}

void HalvioAppDelegate::selectWebsite(const std::string &host)
{
    const WebsiteCatalog::Site *site = environment_.catalog.site(host);
    // An unknown host, or a site whose address does not parse, leaves the saved choice, the menu
    // and the page untouched.
    if (!site || !parseUri(site->bootstrapURL))
        return;
    // Saved before any loading, so the choice holds for the next launch even if the site cannot be
    // reached now.
    environment_.defaults.set(websiteSelectionDefaultsKey, host);
    menu_->showChosenWebsite(host);

    const auto &retryURL = mainPage_->retryURL();
    const UriPtr shown = retryURL ? parseUri(*retryURL) : nullptr;
    // If the address the controller would retry is already on the chosen host, the choice is
    // recorded but the page is not loaded again. Picking the current site a second time thus keeps
    // the page's state.
    if (shown && lowerHost(shown.get()) == host)
        return;
    mainPage_->clearConnectionError();
    mainPage_->showLoadingOverlay();
    mainPage_->loadMainPage(site->bootstrapURL);
}

// The Output window and the frame path

HalvioCameraFrameRouter &HalvioAppDelegate::cameraFrameRouter()
{
    // Built when the first frame arrives, so a session without output never creates it. That is
    // why stopCapture tests the pointer instead of calling this accessor.
    if (!cameraFrameRouter_)
        cameraFrameRouter_ = HalvioCameraFrameRouter::create(tirneloSink_);
    return *cameraFrameRouter_;
}

void HalvioAppDelegate::stopCapture()
{
    // Read before stopping, because afterwards it could no longer tell whether a capture had been
    // active. Without one, the memory is left alone, so repeated stops cost little.
    const bool wasRunning = outputCapture_->isRunning();
    outputCapture_->stopOutputPageCapture();
    // What the frame file's encoder and Tirnelo's pools keep is sized for this capture's pictures.
    if (wasRunning && cameraFrameRouter_)
        cameraFrameRouter_->releaseCaptureMemory();
    if (wasRunning && tirneloSink_)
        tirneloSink_->releaseUnusedMemory();
}

void HalvioAppDelegate::stopOutputAndHide()
{
    // Capture ends first, so the loop is not still taking pictures of a page that is being stopped
    // and hidden.
    stopCapture();
    outputWindows_->stopPageAndHide();
}

void HalvioAppDelegate::outputWindowCreated(GtkWindow *window)
{
    // The list holds bare pointers and keeps no window alive, so windowClosed has to take each one
    // out again.
    childWindows_.push_back(window);
    // Escape and Control+W stop the output only while its window has the focus.
    outputKeyMonitor_ = std::make_unique<KeyMonitor>(
        application_, weakTask(weak_from_this(), [](HalvioAppDelegate &self, const GdkEventKey &event) {
            if (!self.outputWindows_->isOutputWindowKey() || !HalvioOutputWindow::isCloseShortcut(event))
                return false;
            self.stopOutputAndHide();
            return true;
        }));
}

void HalvioAppDelegate::windowClosed(GtkWindow *window)
{
    std::erase(childWindows_, window);
    // Closing some other child window must not take away the shortcuts while an Output window
    // still exists.
    if (!outputWindows_->outputWindow())
        outputKeyMonitor_.reset();
}

// What the tests look at

GtkWindow *HalvioAppDelegate::window() const
{
    return mainWindow_->window();
}

WebKitWebView *HalvioAppDelegate::mainWebView() const
{
    return mainWindow_->webView();
}

bool HalvioAppDelegate::isLoadingOverlayShown() const
{
    return mainWindow_->isLoadingOverlayShown();
}

} // namespace halvio
