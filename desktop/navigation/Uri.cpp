#include "halvio/navigation/Uri.h"

#include <algorithm>
#include <string_view>

namespace halvio {

namespace {

constexpr GUriFlags kUriFlags = G_URI_FLAGS_ENCODED;

// GUri keeps encoded components as they are; an address may still only hold
// the characters RFC 3986 allows (spaces, quotes, braces and the like must be
// percent-encoded).
bool hasOnlyUriCharacters(const std::string &text)
{
    static constexpr std::string_view kAllowed = "-._~:/?#[]@!$&'()*+,;=%";
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return g_ascii_isalnum(c) || kAllowed.find(char(c)) != std::string_view::npos;
    });
}

// WebKit leaves these unencoded in the addresses it hands over (in queries
// and fragments above all). They are outside RFC 3986 but mean nothing
// special, so they are percent-encoded rather than refused.
std::string encodeBrowserLeftovers(const std::string &text)
{
    static constexpr std::string_view kLeftovers = "|^{}\\`";
    if (text.find_first_of(kLeftovers) == std::string::npos)
        return text;
    std::string encoded;
    encoded.reserve(text.size() + 8);
    for (const char c : text) {
        if (kLeftovers.find(c) == std::string_view::npos) {
            encoded += c;
            continue;
        }
        static constexpr char kHex[] = "0123456789ABCDEF";
        encoded += '%';
        encoded += kHex[static_cast<unsigned char>(c) >> 4];
        encoded += kHex[static_cast<unsigned char>(c) & 0xf];
    }
    return encoded;
}

} // namespace

UriPtr parseUri(const std::string &text)
{
    const std::string encoded = encodeBrowserLeftovers(text);
    if (!hasOnlyUriCharacters(encoded))
        return nullptr;
    return UriPtr(g_uri_parse(encoded.c_str(), kUriFlags, nullptr));
}

std::optional<std::string> rebuildUri(GUri *uri, const char *query)
{
    UriPtr rebuilt(g_uri_build(g_uri_get_flags(uri), g_uri_get_scheme(uri), g_uri_get_userinfo(uri),
                               g_uri_get_host(uri), g_uri_get_port(uri), g_uri_get_path(uri), query,
                               g_uri_get_fragment(uri)));
    char *text = g_uri_to_string(rebuilt.get());
    if (!text)
        return std::nullopt;
    std::string result(text);
    g_free(text);
    // A rebuilt address must parse again; GUri builds whatever it is given.
    if (!parseUri(result))
        return std::nullopt;
    return result;
}

std::string lowerAscii(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
    return text;
}

std::string lowerScheme(GUri *uri)
{
    const char *scheme = g_uri_get_scheme(uri);
    return scheme ? lowerAscii(scheme) : std::string();
}

std::string lowerHost(GUri *uri)
{
    const char *host = g_uri_get_host(uri);
    return host ? lowerAscii(host) : std::string();
}

std::string queryItemName(const std::string &item)
{
    const std::string raw = item.substr(0, item.find('='));
    char *decoded = g_uri_unescape_string(raw.c_str(), nullptr);
    if (!decoded)
        return raw;
    std::string name(decoded);
    g_free(decoded);
    return name;
}

} // namespace halvio
