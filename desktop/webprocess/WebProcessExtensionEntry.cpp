// The entry point WebKit calls in each web process that loads this module.

#include "UserAgentOverride.h"
#include "WebProcessLog.h"

#include "halvio/webprocess/WebProcessSettings.h"

#include <gmodule.h>

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension *extension,
                                                                               const GVariant *userData)
{
    std::string error;
    const auto settings =
        halvio::WebProcessSettings::fromVariant(const_cast<GVariant *>(userData), &error);
    if (!settings) {
        halvio::webProcessLog().error("Halvio web process extension not started: " + error);
        return;
    }
    // The extension object lives as long as the process; the override goes with it.
    auto *userAgent = new halvio::UserAgentOverride(settings->userAgent);
    g_object_set_data_full(G_OBJECT(extension), "halvio-user-agent-override", userAgent,
                           [](gpointer override) { delete static_cast<halvio::UserAgentOverride *>(override); });
    userAgent->attach(extension);
}
