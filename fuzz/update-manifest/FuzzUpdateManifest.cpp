// The update manifest on arbitrary bodies: decoding never fails other than by its error, the version
// comparison is consistent, and a download address is accepted only when it is https on the site's own
// host and stays under its downloads directory, whatever a browser makes of its dot segments.

#include "halvio/update/UpdateEndpoint.h"
#include "halvio/update/UpdateManifest.h"
#include "halvio/update/VersionComparison.h"

#include <glib.h>

#include <cstdlib>
#include <string>
#include <variant>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The path segments a browser reads as "." or "..", "%2e" included.
bool hasDotSegment(const std::string &decodedPath)
{
    size_t start = 0;
    while (start <= decodedPath.size()) {
        size_t end = decodedPath.find('/', start);
        if (end == std::string::npos)
            end = decodedPath.size();
        const std::string segment = decodedPath.substr(start, end - start);
        if (segment == "." || segment == "..")
            return true;
        start = end + 1;
    }
    return false;
}

void checkDownload(const halvio::UpdateEndpoint &endpoint, const std::string &downloadPath)
{
    const std::optional<std::string> safe = halvio::safeDownloadURL(endpoint, downloadPath);
    if (!safe)
        return;
    GUri *uri = g_uri_parse(safe->c_str(), G_URI_FLAGS_ENCODED, nullptr);
    check(uri != nullptr);
    check(g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0);
    check(g_uri_get_host(uri) && g_ascii_strcasecmp(g_uri_get_host(uri), "halvio.example") == 0);
    char *path = g_uri_unescape_string(g_uri_get_path(uri), nullptr);
    check(path != nullptr);
    const std::string decoded(path);
    g_free(path);
    check(decoded.rfind(endpoint.downloadsPrefix, 0) == 0);
    check(!hasDotSegment(decoded));
    g_uri_unref(uri);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::optional<halvio::UpdateEndpoint> endpoint =
        halvio::updateEndpointFor("https://halvio.example/desktop-bootstrap.php", "macos", "x86_64");
    check(endpoint.has_value());

    const std::string_view body(reinterpret_cast<const char *>(data), size);
    const auto decoded = halvio::decodeUpdateManifest(body);
    if (const auto *error = std::get_if<halvio::ManifestDecodingError>(&decoded)) {
        check(!error->description.empty());
        // Whatever the body, its text may still be a download path.
        checkDownload(*endpoint, std::string(body));
        return 0;
    }
    const auto &manifest = std::get<halvio::HalvioDesktopUpdateManifest>(decoded);
    const std::string minimumVersion = manifest.minimumVersion.value_or("");
    const std::string minimumBuild = manifest.minimumBuild.value_or("");
    // No version is below itself, and of two versions at most one is below the other.
    const auto same = halvio::isBelowRequiredVersion(minimumVersion, minimumBuild, minimumVersion, minimumBuild);
    check(same != true);
    const std::string otherVersion = manifest.platform;
    const std::string otherBuild = manifest.architecture;
    const auto below = halvio::isBelowRequiredVersion(otherVersion, otherBuild, minimumVersion, minimumBuild);
    const auto above = halvio::isBelowRequiredVersion(minimumVersion, minimumBuild, otherVersion, otherBuild);
    check(below.has_value() == above.has_value());
    check(!(below == true && above == true));
    if (manifest.downloadPath)
        checkDownload(*endpoint, *manifest.downloadPath);
    return 0;
}
