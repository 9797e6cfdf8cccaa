#pragma once

#include <glib.h>

#include <optional>
#include <string>

namespace halvio {

// The page's failure codes are those of the URL-loading error domain; the
// engine reports GLib errors, which failureFromGError maps onto them.
inline constexpr const char *kURLErrorDomain = "NSURLErrorDomain";

namespace urlerror {
inline constexpr long kCancelled = -999;
inline constexpr long kTimedOut = -1001;
inline constexpr long kCannotFindHost = -1003;
inline constexpr long kCannotConnectToHost = -1004;
inline constexpr long kNetworkConnectionLost = -1005;
inline constexpr long kDNSLookupFailed = -1006;
inline constexpr long kNotConnectedToInternet = -1009;
} // namespace urlerror

struct NavigationFailure {
    std::string domain;
    long code = 0;
    std::string description;
    // The address whose load failed, when the engine names it.
    std::optional<std::string> failingAddress;

    // "<domain> (<code>)", the detail shown on the error page and logged.
    std::string detail() const;
    bool isCancellation() const;
};

// Errors with an entry in the table become URL-loading errors; every other
// error keeps its own GLib domain and code.
NavigationFailure failureFromGError(const GError *error, const char *failingAddress = nullptr);

// The failure we report ourselves when a main-page request outlives its timeout.
NavigationFailure requestTimedOutFailure();

// True for the six URL-loading codes that mean the site could not be reached.
bool isConnectionFailure(const NavigationFailure &failure);

} // namespace halvio
