// The browser's engine side: website data and cookies, the test certificate, the web-process extension,
// the view settings and the main view's script channels.
#pragma once

#include "halvio/navigation/ScriptMessageBridge.h"
#include "halvio/shell/WebProcessWarmUp.h"
#include "halvio/shell/WebsiteSelection.h"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvio {

// Makes the main browser view: its web context, content manager and
// settings, which its popups share as related views. Knows nothing of
// windows or of what the views show.
//
// Bound to the main thread.
class BrowserContext {
public:
    // The web application knows this program by this exact user agent. The
    // browser view's web process extension sends and reports it.
    static constexpr const char *kUserAgent = "HalvioDesktop/0.1;macos";
    // WebKitGTK's own setting refuses ';' in a product version; this is what
    // requests the extension never sees (WebSocket handshakes, workers)
    // carry.
    static constexpr const char *kFallbackUserAgent = "HalvioDesktop/0.1 (macos)";

    // The page's script-message channels, by name, in the order they are added.
    using ScriptChannels = std::vector<std::pair<std::string, std::shared_ptr<ScriptMessageBridge>>>;

    // `catalog` names the hosts the tests' certificate is trusted for.
    BrowserContext(const WebsiteCatalog &catalog, std::optional<std::filesystem::path> webProcessExtensionDirectory);
    ~BrowserContext();
    BrowserContext(const BrowserContext &) = delete;
    BrowserContext &operator=(const BrowserContext &) = delete;

    // The main browser view (floating), in a fresh context whose web process
    // is already starting.
    WebKitWebView *createMainWebView(const ScriptChannels &channels);
    // The main page has committed in the process the warm-up started; the
    // hidden view that started it can go.
    void releaseWarmUp() { webProcessWarmUp_.reset(); }

private:
    void trustTestCertificate(WebKitWebContext *context) const;

    const WebsiteCatalog catalog_;
    const std::optional<std::filesystem::path> webProcessExtensionDirectory_;
    std::unique_ptr<WebProcessWarmUp> webProcessWarmUp_;
};

} // namespace halvio
