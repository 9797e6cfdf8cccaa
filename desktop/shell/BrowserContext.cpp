// The main browser view's web context, data manager, cookies, settings and script channels.
#include "halvio/shell/BrowserContext.h"

#include "halvio/webprocess/WebProcessExtension.h"

#include <platform/settings/BuildSettings.h>
#include <platform/settings/TestOverrides.h>

namespace halvio {

BrowserContext::BrowserContext(const WebsiteCatalog &catalog,
                               std::optional<std::filesystem::path> webProcessExtensionDirectory)
    : catalog_(catalog)
    , webProcessExtensionDirectory_(std::move(webProcessExtensionDirectory))
{
}

BrowserContext::~BrowserContext() = default;

WebKitWebView *BrowserContext::createMainWebView(const ScriptChannels &channels)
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
    loadWebProcessExtension(context, webProcessExtensionDirectory_, WebProcessSettings{kUserAgent});

    WebKitUserContentManager *contentManager = webkit_user_content_manager_new();
    for (const auto &[name, bridge] : channels)
        registerScriptMessageBridge(contentManager, name, bridge);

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
    return view;
}

void BrowserContext::trustTestCertificate(WebKitWebContext *context) const
{
    // The tests' local HTTPS sites use a self-signed certificate, which only
    // a test program can name. The product trusts the system's store only.
    const std::string file = platform::testOverrides().trustedCertificateFile;
    if (file.empty())
        return;
    GTlsCertificate *certificate = g_tls_certificate_new_from_file(file.c_str(), nullptr);
    if (!certificate)
        return;
    for (const WebsiteCatalog::Site &site : catalog_.sites())
        webkit_web_context_allow_tls_certificate_for_host(context, certificate, site.host.c_str());
    g_object_unref(certificate);
}

} // namespace halvio
