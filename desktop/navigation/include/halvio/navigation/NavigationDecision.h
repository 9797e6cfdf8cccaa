#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halvio {

// What the browser engine tells us about a navigation the page starts.
struct NavigationRequest {
    bool inMainView = false;
    bool formSubmission = false;
    std::string method;             // HTTP method as the engine reports it
    std::optional<std::string> url; // absent when the request has no address
};

// Either let the navigation proceed unchanged, or cancel it and load
// `replacementURL` (the same address plus a cache-busting item) instead.
struct NavigationDecision {
    std::optional<std::string> replacementURL;

    bool allows() const { return !replacementURL; }
};

// The main view's navigation policy: every GET of an http(s) page is reloaded
// with a cache-busting item unless it already carries one. `now` is the
// cache-busting timestamp in seconds.
NavigationDecision decideNavigation(const NavigationRequest &request, int64_t now);

} // namespace halvio
