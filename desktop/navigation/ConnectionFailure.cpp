/*
 * Turns the GLib errors of a failed page load into failures with URL-loading codes and tells which
 * of them mean the network is at fault. failureFromGError looks the error up in a table; a match
 * takes the URL error domain, and an unmatched one keeps its GLib domain and code. The two
 * predicates test that domain first, so a failure from another domain counts neither as a
 * cancellation nor as a connection failure.
 */
#include "halvio/navigation/ConnectionFailure.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <array>

namespace halvio {

namespace {

struct ErrorMapping {
    // A function, because GLib hands out quark numbers at run time; the wrappers below give the
    // macros an address to store.
    GQuark (*domain)();
    int gcode;
    long code;
};

GQuark ioErrorDomain() { return G_IO_ERROR; }
GQuark resolverErrorDomain() { return G_RESOLVER_ERROR; }
GQuark webkitNetworkErrorDomain() { return WEBKIT_NETWORK_ERROR; }

// How the engine's GLib errors read as URL-loading errors.
const std::array kErrorMappings = {
    ErrorMapping{resolverErrorDomain, G_RESOLVER_ERROR_NOT_FOUND, urlerror::kCannotFindHost},
    ErrorMapping{ioErrorDomain, G_IO_ERROR_HOST_NOT_FOUND, urlerror::kCannotFindHost},
    ErrorMapping{resolverErrorDomain, G_RESOLVER_ERROR_TEMPORARY_FAILURE, urlerror::kDNSLookupFailed},
    ErrorMapping{ioErrorDomain, G_IO_ERROR_CONNECTION_REFUSED, urlerror::kCannotConnectToHost},
    ErrorMapping{ioErrorDomain, G_IO_ERROR_HOST_UNREACHABLE, urlerror::kCannotConnectToHost},
    ErrorMapping{ioErrorDomain, G_IO_ERROR_NETWORK_UNREACHABLE, urlerror::kNotConnectedToInternet},
    ErrorMapping{ioErrorDomain, G_IO_ERROR_CONNECTION_CLOSED, urlerror::kNetworkConnectionLost},
    ErrorMapping{ioErrorDomain, G_IO_ERROR_PARTIAL_INPUT, urlerror::kNetworkConnectionLost},
    ErrorMapping{ioErrorDomain, G_IO_ERROR_BROKEN_PIPE, urlerror::kNetworkConnectionLost},
    ErrorMapping{ioErrorDomain, G_IO_ERROR_TIMED_OUT, urlerror::kTimedOut},
    ErrorMapping{ioErrorDomain, G_IO_ERROR_CANCELLED, urlerror::kCancelled},
    ErrorMapping{webkitNetworkErrorDomain, WEBKIT_NETWORK_ERROR_CANCELLED, urlerror::kCancelled},
};

// kCancelled is left out, so a stopped load is not a connection failure.
constexpr std::array kConnectionFailureCodes = {
    urlerror::kNotConnectedToInternet, urlerror::kCannotFindHost,    urlerror::kCannotConnectToHost,
    urlerror::kDNSLookupFailed,        urlerror::kNetworkConnectionLost, urlerror::kTimedOut,
};

} // namespace

std::string NavigationFailure::detail() const
{
    return domain + " (" + std::to_string(code) + ")";
}

bool NavigationFailure::isCancellation() const
{
    return domain == kURLErrorDomain && code == urlerror::kCancelled;
}

NavigationFailure failureFromGError(const GError *error, const char *failingAddress)
{
    // Stays the result when there is no error object, apart from the failing address, which is
    // still filled in if not empty.
    NavigationFailure failure{"GLib", 0, "unknown error", std::nullopt};
    if (failingAddress && *failingAddress)
        failure.failingAddress = failingAddress;
    if (!error)
        return failure;
    failure.description = error->message ? error->message : "";
    for (const ErrorMapping &mapping : kErrorMappings) {
        // Codes are unique only within a domain, so both must match.
        if (error->domain == mapping.domain() && error->code == mapping.gcode) {
            failure.domain = kURLErrorDomain;
            failure.code = mapping.code;
            return failure;
        }
    }
    // Gives null for a zero quark, which has no string.
    const char *domain = g_quark_to_string(error->domain);
    failure.domain = domain ? domain : "";
    failure.code = error->code;
    return failure;
}

NavigationFailure requestTimedOutFailure()
{
    // Same domain and code as a mapped G_IO_ERROR_TIMED_OUT, so isConnectionFailure accepts it;
    // the caller adds the address.
    return {kURLErrorDomain, urlerror::kTimedOut, "The request timed out.", std::nullopt};
}

bool isConnectionFailure(const NavigationFailure &failure)
{
    if (failure.domain != kURLErrorDomain)
        return false;
    for (long code : kConnectionFailureCodes)
        if (failure.code == code)
            return true;
    return false;
}

} // namespace halvio
