// The OBS server's address from the user's settings.

#include "halvio/obs/OBSServerAddress.h"

#include <platform/settings/TestOverrides.h>
#include <platform/settings/UserDefaults.h>

#include <glib.h>

namespace halvio {

// Starts from the type's own defaults; a missing or empty host setting leaves the default host.
OBSServerAddress OBSServerAddress::configured(const platform::UserDefaults &defaults)
{
    OBSServerAddress address;
    if (const std::optional<std::string> host = defaults.string(obsHostDefaultsKey); host && !host->empty())
        address.host = *host;
    // Zero means no override, so the default port stays.
    if (const std::uint16_t testPort = platform::testOverrides().obsPort)
        address.port = testPort;
    return address;
}

std::string OBSServerAddress::url() const
{
    gchar *text = g_uri_join(G_URI_FLAGS_NONE, "ws", nullptr, host.c_str(), port, "", nullptr, nullptr);
    std::string url = text;
    g_free(text);
    return url;
}

} // namespace halvio
