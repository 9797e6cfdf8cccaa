#include "halvio/shell/HalvioAppDelegate.h"

#include "halvio/activation/HalvioCameraExtensionInstaller.h"
#include "halvio/activation/LaunchActivation.h"
#include "halvio/frames/HalvioCameraFrameRouter.h"
#include "halvio/frames/TirneloFrameSink.h"
#include "halvio/navigation/ConnectionFailure.h"
#include "halvio/navigation/LoadingOverlay.h"
#include "halvio/navigation/WebPanels.h"
#include "halvio/navigation/Uri.h"
#include "halvio/output/HalvioOutputWindow.h"
#include "halvio/output/OutputLayoutSelfTest.h"
#include "halvio/output/SeatDevices.h"
#include "halvio/shell/LaunchTrace.h"
#include "halvio/shell/WebProcessWarmUp.h"
#include "halvio/update/RequiredUpdateAlert.h"
#include "halvio/webprocess/WebProcessExtension.h"

#include <platform/settings/BuildSettings.h>
#include <platform/settings/TestOverrides.h>

#include <algorithm>
#include <cstdlib>

namespace halvio {

namespace {

constexpr GdkRGBA kBackground = {0.067, 0.067, 0.067, 1.0};
constexpr const char *kPageStopHookScript =
    "(function(){if(window.__halvioStopOutput)window.__halvioStopOutput();})()";
// The gate waits for the overlay to be on screen; a window that is never
// drawn must not hold launch up for longer than this.
constexpr std::chrono::seconds kOverlayDrawWait{1};

void applyBackground(GtkWidget *widget)
{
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

template<typename T>
void trackWidget(T *&field, T *widget)
{
    field = widget;
    g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer *>(&field));
}

template<typename T>
void untrackWidget(T *&field)
{
    if (field)
        g_object_remove_weak_pointer(G_OBJECT(field), reinterpret_cast<gpointer *>(&field));
    field = nullptr;
}

bool hasArgument(const std::vector<std::string> &arguments, const std::string &flag)
{
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

std::string hostOf(const char *address)
{
    if (!address)
        return {};
    const UriPtr uri = parseUri(address);
    return uri ? lowerHost(uri.get()) : std::string();
}

} // namespace

HalvioAppDelegate::HalvioAppDelegate(GtkApplication *application, DesktopEnvironment environment)
    : application_(application)
    , environment_(std::move(environment))
    , frameBridge_(std::make_shared<HalvioFrameBridge>(environment_.mainQueue))
    , tirneloSink_(TirneloFrameSink::create())
    , outputCaptureSource_(environment_.mainQueue)
    , obsBridge_(HalvioOBSBridge::create(environment_.defaults))
    , retryBridge_(std::make_shared<HalvioRetryBridge>(environment_.mainQueue))
    , mainPage_(std::make_unique<MainPageController>(*this, environment_.mainQueue,
                                                     environment_.catalog.defaultBootstrapURL()))
    , lifetime_(std::make_shared<HalvioAppDelegate *>(this))
{
    outputCapture_ = OutputCaptureLoop::create(
        environment_.mainQueue, outputCaptureSource_,
        [weak = weakSelf()](CapturedPicture picture, int64_t width, int64_t height, int64_t fps) {
            if (const auto self = weak.lock())
                (*self)->cameraFrameRouter().submit(std::move(picture), width, height, fps);
        });
    OutputWindows::Hooks hooks;
    hooks.webViewCreated = [this](WebKitWebView *view) {
        connectBrowserViewSignals(view);
        outputCaptureSource_.setWebView(view);
    };
    hooks.outputWindowCreated = [this](GtkWindow *window) { outputWindowCreated(window); };
    hooks.stopRequested = [this] { stopOutputAndHide(); };
    hooks.windowClosed = [this](GtkWindow *window) { windowWillClose(window); };
    outputWindows_ = OutputWindows::create(application, environment_.mainQueue, std::move(hooks));
}

HalvioAppDelegate::~HalvioAppDelegate()
{
    lifetime_.reset();
    mainPage_.reset();
    quitKeyMonitor_.reset();
    outputKeyMonitor_.reset();
    outputCapture_->stopOutputPageCapture();
    outputWindows_.reset();
    for (GtkWindow *child : childWindows_)
        g_signal_handlers_disconnect_by_data(child, this);
    for (GList *item = gtk_application_get_windows(application_); item; item = item->next)
        g_signal_handlers_disconnect_by_data(item->data, this);
    if (mainWebView_)
        g_signal_handlers_disconnect_by_data(mainWebView_, this);
    if (loadingOverlay_)
        g_signal_handlers_disconnect_by_data(loadingOverlay_, this);
    if (websiteAction_)
        g_object_unref(websiteAction_);
    untrackWidget(mainWebView_);
    untrackWidget(mainContentView_);
    untrackWidget(loadingOverlay_);
    untrackWidget(window_);
}

// Launch

void HalvioAppDelegate::applicationDidFinishLaunching()
{
    if (launched_)
        return;
    launched_ = true;
    LaunchTrace::mark("launched");

    connectFrameBridge();
    if (hasArgument(environment_.arguments, "--verify-output-layout")) {
        verifyOutputLayout();
        return;
    }

    // The window is dark throughout; its menus and dialogs follow.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    // The browser view comes first: it starts the web process, which then
    // starts up while the menus and the window are built.
    GtkWidget *contentView = gtk_overlay_new();
    applyBackground(contentView);
    trackWidget(mainContentView_, contentView);

    GtkWidget *browserView = createMainWebView();
    gtk_container_add(GTK_CONTAINER(contentView), browserView);

    configureApplicationMenu();
    if (environment_.bundle.iconFile)
        gtk_window_set_default_icon_from_file(environment_.bundle.iconFile->c_str(), nullptr);

    mainPage_->showLoadingOverlay();
    const std::string webURL = selectedBootstrapURL();
    createMainWindow(environment_.bundle.displayName.value_or("Halvio Desktop"));
    LaunchTrace::mark("window-shown");

    quitKeyMonitor_ = std::make_unique<KeyMonitor>(application_, [weak = weakSelf()](const GdkEventKey &event) {
        if (!isQuitShortcut(event))
            return false;
        if (const auto self = weak.lock())
            (*self)->quitApplication();
        return true;
    });

    // The overlay must be on screen before anything touches the network, so
    // the gate starts once it has been drawn.
    auto startGate = [weak = weakSelf(), webURL] {
        const auto self = weak.lock();
        if (!self || (*self)->gateStarted_)
            return;
        HalvioAppDelegate &delegate = **self;
        delegate.gateStarted_ = true;
        delegate.checkForRequiredUpdate([weak, webURL](std::optional<std::string> downloadURL) {
            const auto self = weak.lock();
            if (!self)
                return;
            if (downloadURL)
                (*self)->showRequiredUpdateAlert(*downloadURL);
            else
                (*self)->continueLaunching(webURL);
        });
    };
    overlayDrawnHandler_ = [this, startGate] {
        LaunchTrace::mark("overlay-drawn");
        environment_.mainQueue.async(startGate);
    };
    environment_.mainQueue.asyncAfter(kOverlayDrawWait, startGate);
}

void HalvioAppDelegate::verifyOutputLayout()
{
    exitStatus_ = halvio::verifyOutputLayout(*outputWindows_, frameBridge_->onOutputLayout, stdout, stderr);
    terminate();
}

void HalvioAppDelegate::connectFrameBridge()
{
    frameBridge_->onFrame = [weak = weakSelf()](JpegBytes bytes, int64_t width, int64_t height, int64_t fps) {
        if (const auto self = weak.lock())
            (*self)->cameraFrameRouter().submit(std::move(bytes), width, height, fps);
    };
    frameBridge_->onCaptureOutput = [weak = weakSelf()](CaptureRect rect, int64_t width, int64_t height, int64_t fps) {
        if (const auto self = weak.lock())
            (*self)->startOutputPageCapture(rect, width, height, fps);
    };
    frameBridge_->onStopOutputCapture = [weak = weakSelf()] {
        if (const auto self = weak.lock())
            (*self)->stopOutputPageCapture();
    };
    frameBridge_->onOutputLayout = [weak = weakSelf()](int64_t width, int64_t height) {
        const auto self = weak.lock();
        if (self && height > 0)
            (*self)->resizeOutputWindows(static_cast<double>(width) / static_cast<double>(height));
    };
}

void HalvioAppDelegate::registerScriptChannels(WebKitUserContentManager *manager)
{
    registerScriptMessageBridge(manager, HalvioFrameBridge::kChannelName, frameBridge_);
    registerScriptMessageBridge(manager, HalvioOBSBridge::kChannelName, obsBridge_);
    registerScriptMessageBridge(manager, "halvioRetry", retryBridge_);
}

HalvioCameraFrameRouter &HalvioAppDelegate::cameraFrameRouter()
{
    if (!cameraFrameRouter_)
        cameraFrameRouter_ = HalvioCameraFrameRouter::create(tirneloSink_);
    return *cameraFrameRouter_;
}

// The Output window

void HalvioAppDelegate::startOutputPageCapture(CaptureRect rect, int64_t width, int64_t height, int64_t fps)
{
    outputCapture_->startOutputPageCapture(rect, width, height, fps);
}

void HalvioAppDelegate::stopOutputPageCapture()
{
    const bool wasRunning = outputCapture_->isRunning();
    outputCapture_->stopOutputPageCapture();
    // What the frame file's encoder and Tirnelo's pools keep is sized for this capture's pictures.
    if (wasRunning && cameraFrameRouter_)
        cameraFrameRouter_->releaseCaptureMemory();
    if (wasRunning && tirneloSink_)
        tirneloSink_->releaseUnusedMemory();
}

void HalvioAppDelegate::resizeOutputWindows(double aspectRatio)
{
    outputWindows_->resizeOutputWindows(aspectRatio);
}

void HalvioAppDelegate::stopOutputAndHide()
{
    stopOutputPageCapture();
    outputWindows_->stopPageAndHide();
}

void HalvioAppDelegate::endOutputSession()
{
    stopOutputAndHide();
}

void HalvioAppDelegate::outputWindowCreated(GtkWindow *window)
{
    childWindows_.push_back(window);
    // Escape and Control+W stop the output only while its window has the focus.
    outputKeyMonitor_ = std::make_unique<KeyMonitor>(application_, [weak = weakSelf()](const GdkEventKey &event) {
        const auto self = weak.lock();
        if (!self || !(*self)->outputWindows_->isOutputWindowKey() || !HalvioOutputWindow::isCloseShortcut(event))
            return false;
        (*self)->stopOutputAndHide();
        return true;
    });
}

void HalvioAppDelegate::configureApplicationMenu()
{
    GActionEntry actions[] = {
        {"about",
         +[](GSimpleAction *, GVariant *, gpointer self) { static_cast<HalvioAppDelegate *>(self)->showAbout(); },
         nullptr, nullptr, nullptr, {}},
        {"quit",
         +[](GSimpleAction *, GVariant *, gpointer self) { static_cast<HalvioAppDelegate *>(self)->terminate(); },
         nullptr, nullptr, nullptr, {}},
    };
    g_action_map_add_action_entries(G_ACTION_MAP(application_), actions, G_N_ELEMENTS(actions), this);
    const char *quitAccels[] = {"<Control>q", nullptr};
    gtk_application_set_accels_for_action(application_, "app.quit", quitAccels);

    GMenu *menuBar = g_menu_new();
    GMenu *applicationMenu = g_menu_new();
    GMenu *aboutSection = g_menu_new();
    g_menu_append(aboutSection, "About Halvio Desktop", "app.about");
    GMenu *quitSection = g_menu_new();
    g_menu_append(quitSection, "Quit Halvio Desktop", "app.quit");
    g_menu_append_section(applicationMenu, nullptr, G_MENU_MODEL(aboutSection));
    g_menu_append_section(applicationMenu, nullptr, G_MENU_MODEL(quitSection));
    g_menu_append_submenu(menuBar, environment_.bundle.displayName.value_or("Halvio Desktop").c_str(),
                          G_MENU_MODEL(applicationMenu));
    g_object_unref(aboutSection);
    g_object_unref(quitSection);
    g_object_unref(applicationMenu);

    if (!isLocalDevelopmentBuild()) {
        // One radio group: the action's state is the host whose item is on.
        websiteAction_ = g_simple_action_new_stateful("select-website", G_VARIANT_TYPE_STRING,
                                                      g_variant_new_string(selectedWebsiteHost().c_str()));
        g_signal_connect(websiteAction_, "activate",
                         G_CALLBACK(+[](GSimpleAction *, GVariant *host, gpointer self) {
                             static_cast<HalvioAppDelegate *>(self)->selectWebsite(g_variant_get_string(host, nullptr));
                         }),
                         this);
        g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(websiteAction_));

        GMenu *websiteMenu = g_menu_new();
        for (const WebsiteCatalog::Site &site : environment_.catalog.sites()) {
            GMenuItem *item = g_menu_item_new(site.menuTitle.c_str(), nullptr);
            g_menu_item_set_action_and_target_value(item, "app.select-website",
                                                    g_variant_new_string(site.host.c_str()));
            g_menu_append_item(websiteMenu, item);
            g_object_unref(item);
        }
        g_menu_append_submenu(menuBar, "Website", G_MENU_MODEL(websiteMenu));
        g_object_unref(websiteMenu);
    }

    gtk_application_set_menubar(application_, G_MENU_MODEL(menuBar));
    g_object_unref(menuBar);
}

void HalvioAppDelegate::showAbout()
{
    const std::string name = environment_.bundle.displayName.value_or("Halvio Desktop");
    const std::string version = environment_.bundle.shortVersion.value_or("") +
                                (environment_.bundle.buildNumber ? " (" + *environment_.bundle.buildNumber + ")" : "");
    gtk_show_about_dialog(window_, "program-name", name.c_str(), "version", version.c_str(), "title",
                          ("About " + name).c_str(), nullptr);
}

GtkWidget *HalvioAppDelegate::createMainWebView()
{
    const std::string profile = platform::build::suite(".desktop");
    char *dataDirectory = g_build_filename(g_get_user_data_dir(), profile.c_str(), "WebsiteData", nullptr);
    char *cacheDirectory = g_build_filename(g_get_user_cache_dir(), profile.c_str(), "WebsiteData", nullptr);
    WebKitWebsiteDataManager *dataManager = webkit_website_data_manager_new(
        "base-data-directory", dataDirectory, "base-cache-directory", cacheDirectory, nullptr);
    // Cookies live in memory unless they are given a file; they must survive a restart like the
    // rest of the site's storage.
    char *cookieFile = g_build_filename(dataDirectory, "cookies.sqlite", nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(dataManager),
                                                 cookieFile, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_free(cookieFile);
    g_free(dataDirectory);
    g_free(cacheDirectory);
    WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(dataManager);
    g_object_unref(dataManager);
    // Pages come fresh from the server; keep no in-memory page cache either.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    trustTestCertificate(context);
    // Popups are opened with this view as their related view, so they share
    // its context and its web process, and with them the user agent.
    loadWebProcessExtension(context, environment_.webProcessExtensionDirectory, WebProcessSettings{kUserAgent});

    WebKitUserContentManager *contentManager = webkit_user_content_manager_new();
    registerScriptChannels(contentManager);

    // GPU compositing on a software renderer costs a full core and makes
    // snapshots miss CSS animations. The web application's popups are opened
    // by script, without a gesture.
    WebKitSettings *settings = WEBKIT_SETTINGS(g_object_new(
        WEBKIT_TYPE_SETTINGS, "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
        "javascript-can-open-windows-automatically", TRUE, "media-playback-requires-user-gesture", FALSE,
        "enable-media-stream", TRUE, "user-agent", kFallbackUserAgent, nullptr));

    webProcessWarmUp_ = std::make_unique<WebProcessWarmUp>(context, contentManager, settings);
    // A related view takes its web context from the view it is related to.
    auto *view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", webProcessWarmUp_->relatedView(),
                                              "user-content-manager", contentManager, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(contentManager);
    g_object_unref(context);

    webkit_web_view_set_background_color(view, &kBackground);
    gtk_widget_set_hexpand(GTK_WIDGET(view), true);
    gtk_widget_set_vexpand(GTK_WIDGET(view), true);
    trackWidget(mainWebView_, view);
    obsBridge_->setWebView(view);

    retryBridge_->onRetry = [weak = weakSelf()] {
        if (const auto self = weak.lock())
            (*self)->mainPage_->retryMainPage(true);
    };
    connectBrowserViewSignals(view);
    return GTK_WIDGET(view);
}

void HalvioAppDelegate::trustTestCertificate(WebKitWebContext *context)
{
    // The tests' local HTTPS sites use a self-signed certificate, which only
    // a test program can name. The product trusts the system's store only.
    const std::string file = platform::testOverrides().trustedCertificateFile;
    if (file.empty())
        return;
    GTlsCertificate *certificate = g_tls_certificate_new_from_file(file.c_str(), nullptr);
    if (!certificate)
        return;
    for (const WebsiteCatalog::Site &site : environment_.catalog.sites())
        webkit_web_context_allow_tls_certificate_for_host(context, certificate, site.host.c_str());
    g_object_unref(certificate);
}

void HalvioAppDelegate::createMainWindow(const std::string &title)
{
    GtkWidget *window = gtk_application_window_new(application_);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
    centreOnScreen(GTK_WINDOW(window));
    applyBackground(window);
    gtk_container_add(GTK_CONTAINER(window), mainContentView_);
    // Closing only hides the main window; the page and its retries go on.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget *widget, GdkEvent *, gpointer) -> gboolean {
                         gtk_widget_hide(widget);
                         return true;
                     }),
                     this);
    trackWidget(window_, GTK_WINDOW(window));
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
}

void HalvioAppDelegate::checkForRequiredUpdate(RequiredUpdateCompletion completion)
{
    RequiredUpdateCheckSettings settings;
    settings.localDevelopmentBuild = isLocalDevelopmentBuild();
    settings.bootstrapURL = selectedBootstrapURL();
    settings.platform = environment_.updatePlatform;
    settings.architecture = environment_.updateArchitecture;
    settings.runningVersion = [bundle = environment_.bundle] {
        return RunningVersion{bundle.shortVersion.value_or(""), bundle.buildNumber.value_or("")};
    };
    halvio::checkForRequiredUpdate(settings, environment_.mainQueue, std::move(completion));
}

void HalvioAppDelegate::continueLaunching(const std::string &webURL)
{
    // Nothing to ask for the camera and microphone (hostSessionCaptureAccess
    // in desktop/media says why). Pages still get the browser's own
    // permission decision.
    environment_.mainQueue.async([weak = weakSelf(), webURL] {
        const auto self = weak.lock();
        if (self && parseUri(webURL)) {
            LaunchTrace::mark("main-page-requested");
            (*self)->mainPage_->loadMainPage(webURL);
        }
    });
    activateCameraExtensionIfNeeded();
}

void HalvioAppDelegate::activateCameraExtensionIfNeeded()
{
    const std::string key = extensionActivationDefaultsKey(environment_.bundle.buildNumber);
    if (!shouldActivateAtLaunch(environment_.defaults, key))
        return;
    extensionInstaller_ = std::make_shared<HalvioCameraExtensionInstaller>();
    // Runs on the installer's queue; the user defaults are safe from any thread.
    extensionInstaller_->onActivationFinished = [&defaults = environment_.defaults, key] { defaults.set(key, true); };
    extensionInstaller_->activate();
}

void HalvioAppDelegate::showRequiredUpdateAlert(const std::string &downloadURL)
{
    runRequiredUpdateAlert(window_, downloadURL, [weak = weakSelf()] {
        if (const auto self = weak.lock())
            (*self)->quitApplication();
    });
}

// Quit, reopen, windows

void HalvioAppDelegate::quitApplication()
{
    if (isQuitting_)
        return;
    isQuitting_ = true;
    if (WebKitWebView *outputWebView = outputWindows_->outputWebView())
        webkit_web_view_evaluate_javascript(outputWebView, kPageStopHookScript, -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    terminate();
}

void HalvioAppDelegate::terminate()
{
    g_application_quit(G_APPLICATION(application_));
}

bool HalvioAppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (!hasVisibleWindows && window_)
        gtk_window_present(window_);
    return true;
}

void HalvioAppDelegate::applicationWillTerminate()
{
    quitKeyMonitor_.reset();
    outputCapture_->stopOutputPageCapture();
}

void HalvioAppDelegate::windowWillClose(GtkWindow *window)
{
    std::erase(childWindows_, window);
    if (!outputWindows_->outputWindow())
        outputKeyMonitor_.reset();
}

// Site choice

WebsiteSettings HalvioAppDelegate::websiteSettings() const
{
    return {environment_.bundle.webURL, environment_.defaults.string(websiteSelectionDefaultsKey)};
}

std::optional<std::string> HalvioAppDelegate::configuredBootstrapURL() const
{
    return halvio::configuredBootstrapURL(environment_.catalog, websiteSettings());
}

bool HalvioAppDelegate::isLocalDevelopmentBuild() const
{
    return halvio::isLocalDevelopmentBuild(environment_.catalog, websiteSettings());
}

std::string HalvioAppDelegate::selectedWebsiteHost() const
{
    return halvio::selectedWebsiteHost(environment_.catalog, websiteSettings());
}

std::string HalvioAppDelegate::selectedBootstrapURL() const
{
    return halvio::selectedBootstrapURL(environment_.catalog, websiteSettings());
}

void HalvioAppDelegate::selectWebsite(const std::string &host)
{
    const WebsiteCatalog::Site *site = environment_.catalog.site(host);
    if (!site || !parseUri(site->bootstrapURL))
        return;
    environment_.defaults.set(websiteSelectionDefaultsKey, host);
    if (websiteAction_)
        g_simple_action_set_state(websiteAction_, g_variant_new_string(host.c_str()));

    const auto &retryURL = mainPage_->retryURL();
    if (retryURL && hostOf(retryURL->c_str()) == host)
        return;
    mainPage_->clearConnectionError();
    mainPage_->showLoadingOverlay();
    mainPage_->loadMainPage(site->bootstrapURL);
}

// The main view, as the page controller sees it

void HalvioAppDelegate::addLoadingOverlay()
{
    GtkWidget *overlay = createLoadingOverlay();
    gtk_overlay_add_overlay(GTK_OVERLAY(mainContentView_), overlay);
    trackWidget(loadingOverlay_, overlay);
    g_signal_connect_after(overlay, "draw", G_CALLBACK(+[](GtkWidget *widget, cairo_t *, gpointer self) -> gboolean {
                               g_signal_handlers_disconnect_by_data(widget, self);
                               auto *delegate = static_cast<HalvioAppDelegate *>(self);
                               if (delegate->overlayDrawnHandler_)
                                   std::exchange(delegate->overlayDrawnHandler_, nullptr)();
                               return false;
                           }),
                           this);
}

void HalvioAppDelegate::removeLoadingOverlay()
{
    GtkWidget *overlay = loadingOverlay_;
    untrackWidget(loadingOverlay_);
    if (overlay)
        gtk_widget_destroy(overlay);
}

std::optional<std::string> HalvioAppDelegate::currentAddress() const
{
    const char *uri = mainWebView_ ? webkit_web_view_get_uri(mainWebView_) : nullptr;
    if (!uri || !*uri)
        return std::nullopt;
    return std::string(uri);
}

void HalvioAppDelegate::loadRequest(const std::string &url, bool noCacheHeader)
{
    WebKitURIRequest *request = webkit_uri_request_new(url.c_str());
    if (noCacheHeader) {
        if (SoupMessageHeaders *headers = webkit_uri_request_get_http_headers(request))
            soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    }
    webkit_web_view_load_request(mainWebView_, request);
    g_object_unref(request);
}

void HalvioAppDelegate::loadErrorDocument(const std::string &html)
{
    webkit_web_view_load_html(mainWebView_, html.c_str(), nullptr);
}

void HalvioAppDelegate::stopLoading()
{
    webkit_web_view_stop_loading(mainWebView_);
}

// Browser view callbacks

void HalvioAppDelegate::connectBrowserViewSignals(WebKitWebView *view)
{
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView *view, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type,
                                    gpointer self) -> gboolean {
                         return static_cast<HalvioAppDelegate *>(self)->decidePolicy(view, decision, type);
                     }),
                     this);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView *view, WebKitLoadEvent event, gpointer self) {
                         static_cast<HalvioAppDelegate *>(self)->loadChanged(view, event);
                     }),
                     this);
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView *view, WebKitLoadEvent, char *address, GError *error, gpointer self)
                                    -> gboolean {
                         return static_cast<HalvioAppDelegate *>(self)->loadFailed(view, failureFromGError(error, address));
                     }),
                     this);
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView *view, WebKitNavigationAction *action, gpointer self) -> GtkWidget * {
                         return static_cast<HalvioAppDelegate *>(self)->createPopupWebView(view, action);
                     }),
                     this);
    g_signal_connect(view, "run-file-chooser",
                     G_CALLBACK(+[](WebKitWebView *view, WebKitFileChooserRequest *request, gpointer self) -> gboolean {
                         return static_cast<HalvioAppDelegate *>(self)->runFileChooser(view, request);
                     }),
                     this);
    g_signal_connect(view, "script-dialog",
                     G_CALLBACK(+[](WebKitWebView *, WebKitScriptDialog *dialog, gpointer self) -> gboolean {
                         return static_cast<HalvioAppDelegate *>(self)->runScriptDialog(dialog);
                     }),
                     this);
    g_signal_connect(view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView *view, WebKitPermissionRequest *request, gpointer self) -> gboolean {
                         return static_cast<HalvioAppDelegate *>(self)->decidePermission(view, request);
                     }),
                     this);
}

bool HalvioAppDelegate::decidePolicy(WebKitWebView *view, WebKitPolicyDecision *decision,
                                     WebKitPolicyDecisionType type)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return false;
    if (view != mainWebView_) {
        webkit_policy_decision_use(decision);
        return true;
    }

    WebKitNavigationAction *action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest *request = webkit_navigation_action_get_request(action);
    NavigationRequest navigation;
    navigation.inMainView = true;
    navigation.formSubmission =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED;
    const char *method = request ? webkit_uri_request_get_http_method(request) : nullptr;
    navigation.method = method ? method : "GET";
    const char *uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri && *uri)
        navigation.url = uri;

    // Keep the decision alive: a replacement load may answer it for us.
    g_object_ref(decision);
    if (mainPage_->decideNavigation(navigation))
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    g_object_unref(decision);
    return true;
}

namespace {

// Whether the view's current load has committed. The engine also reports a
// load it stopped or cancelled before any answer as finished, sometimes
// without a failure first; only a load that committed really finished.
constexpr const char *kLoadCommittedKey = "halvio-load-committed";

void setLoadCommitted(WebKitWebView *view, bool committed)
{
    g_object_set_data(G_OBJECT(view), kLoadCommittedKey, GINT_TO_POINTER(committed ? 1 : 0));
}

bool loadCommitted(WebKitWebView *view)
{
    return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), kLoadCommittedKey)) != 0;
}

} // namespace

void HalvioAppDelegate::loadChanged(WebKitWebView *view, WebKitLoadEvent event)
{
    const bool isMain = view == mainWebView_;
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED)
        setLoadCommitted(view, event == WEBKIT_LOAD_COMMITTED);
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        if (isMain) {
            LaunchTrace::markOnce("main-page-started");
            mainLoadFailed_ = false;
            mainPage_->navigationStarted();
        }
        break;
    case WEBKIT_LOAD_COMMITTED:
        if (isMain) {
            LaunchTrace::markOnce("main-page-committed");
            webProcessWarmUp_.reset();
            mainPage_->navigationCommitted();
        }
        if (view != outputWindows_->outputWebView())
            revealChildWebView(view);
        break;
    case WEBKIT_LOAD_FINISHED:
        // The engine also "finishes" a load that failed; that is no success.
        if (isMain && !mainLoadFailed_) {
            mainPage_->navigationFinished();
            if (!mainPage_->showingConnectionError())
                LaunchTrace::markOnce("main-page-finished");
        }
        // A popup's failed load was shown by its failure; one that was
        // cancelled shows nothing.
        if (!isMain && loadCommitted(view))
            revealChildWebView(view);
        break;
    default:
        break;
    }
}

bool HalvioAppDelegate::loadFailed(WebKitWebView *view, const NavigationFailure &failure)
{
    if (view != mainWebView_) {
        if (!failure.isCancellation())
            revealChildWebView(view);
        return failure.isCancellation();
    }
    // The engine follows a failed load, a cancelled one included, with
    // LOAD_FINISHED; that is no success.
    mainLoadFailed_ = true;
    mainPage_->navigationFailed(failure);
    // Connection failures get our own page; a cancellation shows nothing;
    // anything else shows what the engine shows.
    return failure.isCancellation() || isConnectionFailure(failure);
}

GtkWidget *HalvioAppDelegate::createPopupWebView(WebKitWebView *view, WebKitNavigationAction *action)
{
    // The engine asks only for a new window: a request that names an existing
    // frame is loaded there without reaching us. Every popup becomes the
    // Output window.
    WebKitURIRequest *request = webkit_navigation_action_get_request(action);
    const char *uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return outputWindows_->openPopup(view, uri && *uri ? std::optional<std::string>(uri) : std::nullopt);
}

void HalvioAppDelegate::revealChildWebView(WebKitWebView *view)
{
    GtkWidget *toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (!GTK_IS_WINDOW(toplevel))
        return;
    GtkWindow *window = GTK_WINDOW(toplevel);
    const bool isOutput = window == outputWindows_->outputWindow();
    if (!isOutput && std::find(childWindows_.begin(), childWindows_.end(), window) == childWindows_.end())
        return;
    if (isOutput) {
        outputWindows_->revealOutput();
        return;
    }
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_show(toplevel);
    gtk_window_present(window);
}

GtkWindow *HalvioAppDelegate::visibleWindowOf(WebKitWebView *view) const
{
    GtkWidget *toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(toplevel) && gtk_widget_get_visible(toplevel))
        return GTK_WINDOW(toplevel);
    return nullptr;
}

bool HalvioAppDelegate::runFileChooser(WebKitWebView *view, WebKitFileChooserRequest *request)
{
    runReferenceFileChooser(visibleWindowOf(view), request, environment_.mainQueue);
    return true;
}

bool HalvioAppDelegate::runScriptDialog(WebKitScriptDialog *dialog)
{
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_PROMPT)
        return false;
    runConnectPrompt(window_ && gtk_widget_get_visible(GTK_WIDGET(window_)) ? window_ : nullptr, dialog);
    return true;
}

bool HalvioAppDelegate::decidePermission(WebKitWebView *view, WebKitPermissionRequest *request)
{
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
        return false;
    // WebKitGTK names no origin on the request; it is the page's own.
    const std::string host = hostOf(webkit_web_view_get_uri(view));
    std::vector<std::string> trusted;
    for (const WebsiteCatalog::Site &site : environment_.catalog.sites())
        trusted.push_back(site.host);
    if (const auto local = localDevelopmentHost(environment_.catalog, websiteSettings()))
        trusted.push_back(*local);
    const bool screen = webkit_user_media_permission_is_for_display_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
    if (grantsMediaCaptureWithoutAsking(host, trusted, screen))
        webkit_permission_request_allow(request);
    else
        askMediaCapturePermission(visibleWindowOf(view), request, host);
    return true;
}

std::weak_ptr<HalvioAppDelegate *> HalvioAppDelegate::weakSelf() const
{
    return lifetime_;
}

} // namespace halvio
