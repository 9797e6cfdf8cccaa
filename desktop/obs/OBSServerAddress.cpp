// The OBS server's address from the user's settings.

#include "halvio/obs/OBSServerAddress.h"

#include <platform/settings/UserDefaults.h>

#include <glib.h>

namespace halvio {

OBSServerAddress OBSServerAddress::configured(const platform::UserDefaults &defaults)
{
    OBSServerAddress address;
    if (const std::optional<std::string> host = defaults.string(obsHostDefaultsKey); host && !host->empty())
        address.host = *host;
    if (const char *testPort = g_getenv(kTestPortVariable)) {
        guint64 port = 0;
        if (g_ascii_string_to_unsigned(testPort, 10, 1, 65535, &port, nullptr))
            address.port = static_cast<std::uint16_t>(port);
    }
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
