// HalvioDesktop's main page reaches OBS through "halvioOBS": the application wires the relay to its main
// browser view and its settings.

#include "OBSTestServer.h"

#include "halvio/obs/OBSServerAddress.h"
#include "halvio/testing/DesktopHarness.h"
#include "halvio/testing/MainLoop.h"
#include "halvio/testing/PrivateSession.h"

#include <SiteServer.h>

#include <gtest/gtest.h>

namespace halvio::testing {
namespace {

using namespace std::chrono_literals;

// Runs the application once against a local site and a local OBS server, and checks that "connect"
// from its main page leads to an Identified event there. It skips where no private session can be
// started.
TEST(OBSApplicationTest, TheMainPageIsIdentifiedByOBS)
{
    std::string unavailable;
    if (!PrivateSession::start(&unavailable))
        GTEST_SKIP() << unavailable;
    gtk_init(nullptr, nullptr);
    demo::SiteServer site(HALVIO_DEMO_SITE_DIR);
    ASSERT_TRUE(site.listen(0));
    OBSTestServer server;
    g_setenv(OBSServerAddress::kTestPortVariable, std::to_string(server.port()).c_str(), true);

    DesktopHarness app(localDevelopmentEnvironment(site.url("/desktop-bootstrap.php"), HALVIO_WEB_EXTENSIONS_DIR));
    app.run([&] {
        // The two values are joined so that a finished load of some other page does not pass.
        ASSERT_TRUE(app.waitForScriptValue("document.readyState + location.pathname", "complete/desktop-bootstrap.php",
                                           15s));
        // The listener is added in the same script, before the post, so the event cannot come too
        // early.
        ASSERT_EQ(app.evaluate("window.obsEvents = []; window.addEventListener('halvio:obs-message', function (e) {"
                               " obsEvents.push(e.data); });"
                               "window.webkit.messageHandlers.halvioOBS.postMessage({action: 'connect'}); 'posted'"),
                  "posted");
        // One event joins to its bare text; a second would add a comma and fail.
        EXPECT_TRUE(app.waitForScriptValue("obsEvents.join()", R"({"d":{"negotiatedRpcVersion":1},"op":2})"));
    });
    g_unsetenv(OBSServerAddress::kTestPortVariable);
}

} // namespace
} // namespace halvio::testing
