#pragma once

#include <webkit2/webkit-web-extension.h>

#include <string>

namespace halvio {

// Inside a web process: every request of every page sends `userAgent` as its
// User-Agent header, and navigator.userAgent and navigator.appVersion answer
// it in every frame before any of the page's scripts runs.
class UserAgentOverride {
public:
    explicit UserAgentOverride(std::string userAgent);
    UserAgentOverride(const UserAgentOverride &) = delete;
    UserAgentOverride &operator=(const UserAgentOverride &) = delete;

    // Applies to every page the extension creates from now on. The override
    // must live as long as the web process.
    void attach(WebKitWebExtension *extension);

private:
    void pageCreated(WebKitWebPage *page);
    void replaceHeader(WebKitURIRequest *request) const;
    void overrideNavigator(WebKitFrame *frame, WebKitScriptWorld *world) const;

    const std::string userAgent_;
};

} // namespace halvio
