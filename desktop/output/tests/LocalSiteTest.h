#pragma once

#include "halvio/shell/HalvioApplication.h"
#include "halvio/testing/DesktopHarness.h"
#include "halvio/testing/PrivateSession.h"

#include <SiteServer.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace halvio::test {

// A test of the real application under a display, on the demo site served from 127.0.0.1.
class LocalSiteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string unavailable;
        if (!testing::PrivateSession::start(&unavailable))
            GTEST_SKIP() << unavailable;
        gtk_init(nullptr, nullptr);
        site = std::make_unique<demo::SiteServer>(HALVIO_DEMO_SITE_DIR);
        ASSERT_TRUE(site->listen(0));
    }

    // The application on the bootstrap page with this query.
    DesktopEnvironment environment(const std::string &query = {}) const
    {
        return testing::localDevelopmentEnvironment(
            site->url("/desktop-bootstrap.php" + (query.empty() ? query : "?" + query)), HALVIO_WEB_EXTENSIONS_DIR);
    }

    std::unique_ptr<demo::SiteServer> site;
};

} // namespace halvio::test
