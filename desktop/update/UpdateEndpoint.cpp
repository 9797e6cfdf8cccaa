/*
 * Derives the update endpoint from the bootstrap URL and checks download addresses against it. The
 * endpoint sits beside the bootstrap page, and its "downloads/" directory becomes the prefix that
 * a download path must start with. The endpoint built by the first function is the input of the
 * second, which resolves the manifest's path against it.
 */
#include "halvio/update/UpdateEndpoint.h"

#include "halvio/navigation/Uri.h"

namespace halvio {

namespace {

// The directory part of a path, always ending in "/": "/a/b.php" -> "/a/".
std::string parentDirectory(std::string path)
{
    // A trailing slash is dropped first, so "/a/b/" gives "/a/". Both "/" and an empty path end up
    // as "/".
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "/";
    return path.substr(0, slash + 1);
}

std::optional<std::string> decodedPath(GUri *uri)
{
    // Null for a malformed escape or an escaped NUL, which a C string could not hold.
    char *decoded = g_uri_unescape_string(g_uri_get_path(uri), nullptr);
    if (!decoded)
        return std::nullopt;
    std::string path(decoded);
    g_free(decoded);
    return path;
}

} // namespace

std::optional<UpdateEndpoint> updateEndpointFor(const std::string &bootstrapURL, const std::string &platform,
                                                const std::string &architecture)
{
    const UriPtr bootstrap = parseUri(bootstrapURL);
    if (!bootstrap)
        return std::nullopt;
    const std::string directory = parentDirectory(g_uri_get_path(bootstrap.get()));

    // Escapes reserved characters too, so a value such as "a&b" becomes "a%26b" and cannot add a
    // query item.
    char *platformItem = g_uri_escape_string(platform.c_str(), nullptr, false);
    char *architectureItem = g_uri_escape_string(architecture.c_str(), nullptr, false);
    const std::string query = std::string("platform=") + platformItem + "&architecture=" + architectureItem;
    g_free(platformItem);
    g_free(architectureItem);

    // Keeps the scheme, user info, host and port of the bootstrap URL but replaces its path and
    // query and drops its fragment. A bootstrap path of "/app/start.php" gives
    // "/app/desktop-update.php" and the prefix "/app/downloads/".
    const UriPtr endpoint(g_uri_build(g_uri_get_flags(bootstrap.get()), g_uri_get_scheme(bootstrap.get()),
                                      g_uri_get_userinfo(bootstrap.get()), g_uri_get_host(bootstrap.get()),
                                      g_uri_get_port(bootstrap.get()), (directory + "desktop-update.php").c_str(),
                                      query.c_str(), nullptr));
    const auto url = rebuildUri(endpoint.get(), query.c_str());
    if (!url)
        return std::nullopt;

    // The prefix is compared with decoded paths, so it is kept decoded too.
    const UriPtr parsed = parseUri(*url);
    const auto endpointPath = parsed ? decodedPath(parsed.get()) : std::nullopt;
    if (!endpointPath)
        return std::nullopt;
    return UpdateEndpoint{*url, parentDirectory(*endpointPath) + "downloads/"};
}

std::optional<std::string> safeDownloadURL(const UpdateEndpoint &endpoint, const std::string &downloadPath)
{
    // A relative path takes over the endpoint's scheme and host, so under a plain http endpoint it
    // fails the https test below. An absolute address keeps its own and must pass the same tests.
    char *resolved = g_uri_resolve_relative(endpoint.url.c_str(), downloadPath.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!resolved)
        return std::nullopt;
    const std::string absolute(resolved);
    g_free(resolved);

    const UriPtr download = parseUri(absolute);
    const UriPtr request = parseUri(endpoint.url);
    if (!download || !request)
        return std::nullopt;
    if (lowerScheme(download.get()) != "https")
        return std::nullopt;
    if (lowerHost(download.get()) != lowerHost(request.get()))
        return std::nullopt;
    const auto path = decodedPath(download.get());
    // Searching backwards from position 0 is a starts-with test: "/app/downloads/x.dmg" matches,
    // "/app/x.dmg" does not.
    if (!path || path->rfind(endpoint.downloadsPrefix, 0) != 0)
        return std::nullopt;
    return absolute;
}

} // namespace halvio
