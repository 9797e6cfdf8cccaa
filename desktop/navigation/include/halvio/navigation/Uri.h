#pragma once

#include <glib.h>

#include <memory>
#include <optional>
#include <string>

namespace halvio {

struct UriUnref {
    void operator()(GUri *uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;

// Splits an absolute address into components without resolving it against a
// base; percent-encoding is kept as written, and the characters WebKit leaves
// unencoded (| ^ { } \ and `) are percent-encoded. Null when it does not
// parse or holds other characters outside RFC 3986 (spaces, quotes).
UriPtr parseUri(const std::string &text);

// The address of `uri` with its query replaced by `query` (null: no query).
std::optional<std::string> rebuildUri(GUri *uri, const char *query);

// Lower-cased scheme and host; empty when absent.
std::string lowerScheme(GUri *uri);
std::string lowerHost(GUri *uri);
std::string lowerAscii(std::string text);

// The percent-decoded name of one raw "name=value" query item.
std::string queryItemName(const std::string &item);

} // namespace halvio
