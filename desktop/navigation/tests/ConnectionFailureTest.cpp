/*
 * Pins the translation of GLib, GIO and WebKit errors into the URL-loading codes, and which
 * results count as a connection failure. Each table row is turned into a real GError and run
 * through the mapping, then domain, code and both classifications are compared.
 */
#include "halvio/navigation/ConnectionFailure.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

namespace halvio {
namespace {

// One engine error and its expected outcome. `connectionFailure` is separate from the domain
// because a cancellation is a URL-loading error too, yet must not count as an unreachable site.
struct MappingCase {
    GQuark domain;
    int code;
    std::string expectedDomain;
    long expectedCode;
    bool connectionFailure;
};

TEST(FailureFromGError, MapsTheEngineErrorsOntoUrlLoadingCodes)
{
    // Expected codes are written as numbers, so a changed constant in the header fails here as
    // well. The last three rows have no URL-loading counterpart and keep their own domain and
    // code.
    const std::vector<MappingCase> cases = {
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, kURLErrorDomain, -1003, true},
        {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, kURLErrorDomain, -1003, true},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, kURLErrorDomain, -1006, true},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, kURLErrorDomain, -1004, true},
        {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, kURLErrorDomain, -1004, true},
        {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, kURLErrorDomain, -1009, true},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, kURLErrorDomain, -1005, true},
        {G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, kURLErrorDomain, -1005, true},
        {G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE, kURLErrorDomain, -1005, true},
        {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, kURLErrorDomain, -1001, true},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, kURLErrorDomain, -999, false},
        {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, "g-tls-error-quark", G_TLS_ERROR_BAD_CERTIFICATE, false},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, "WebKitNetworkError", WEBKIT_NETWORK_ERROR_FAILED, false},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_INTERNAL, "g-resolver-error-quark", G_RESOLVER_ERROR_INTERNAL, false},
    };
    for (const MappingCase &c : cases) {
        GError *error = g_error_new_literal(c.domain, c.code, "message");
        const NavigationFailure failure = failureFromGError(error);
        // Freed before the checks, so the failure has to stand on its own without pointing into
        // the GError.
        g_error_free(error);
        // Names the row in a failure message, since all rows share the same expectations.
        SCOPED_TRACE(g_quark_to_string(c.domain) + std::string(" ") + std::to_string(c.code));
        EXPECT_EQ(failure.domain, c.expectedDomain);
        EXPECT_EQ(failure.code, c.expectedCode);
        EXPECT_EQ(isConnectionFailure(failure), c.connectionFailure);
        // Both domain and code must match: -999 in a foreign domain would not be a cancellation.
        EXPECT_EQ(failure.isCancellation(), c.expectedCode == -999 && c.expectedDomain == kURLErrorDomain);
    }
}

TEST(NavigationFailure, DetailIsDomainAndCode)
{
    EXPECT_EQ((NavigationFailure{kURLErrorDomain, -1009, "", std::nullopt}).detail(), "NSURLErrorDomain (-1009)");
    // The failure made for our own timeout must look like the engine's, so that it takes the same
    // path to the error page.
    EXPECT_EQ(requestTimedOutFailure().detail(), "NSURLErrorDomain (-1001)");
    EXPECT_TRUE(isConnectionFailure(requestTimedOutFailure()));
    // The same code in another domain is not a connection failure.
    EXPECT_FALSE(isConnectionFailure({"OtherDomain", -1009, "", std::nullopt}));
}

} // namespace
} // namespace halvio
