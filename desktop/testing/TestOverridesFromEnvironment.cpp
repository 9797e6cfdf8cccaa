// The overrides of the desktop tests, from their environment: HALVIO_TEST_CA_FILE names the certificate of
// the tests' HTTPS sites, HALVIO_TEST_OBS_PORT the port of their OBS server. Only test programs link this.
#include <platform/settings/TestOverrides.h>

#include <glib.h>

namespace {

platform::TestOverrides fromEnvironment()
{
    platform::TestOverrides overrides;
    if (const char *file = g_getenv("HALVIO_TEST_CA_FILE"))
        overrides.trustedCertificateFile = file;
    guint64 port = 0;
    if (const char *text = g_getenv("HALVIO_TEST_OBS_PORT");
        text && g_ascii_string_to_unsigned(text, 10, 1, 65535, &port, nullptr))
        overrides.obsPort = static_cast<std::uint16_t>(port);
    return overrides;
}

// Installed as the test program starts, before any test runs.
const bool installed = (platform::installTestOverrides(&fromEnvironment), true);

} // namespace
