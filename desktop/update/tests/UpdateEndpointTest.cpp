/*
 * Checks how the update address is derived from the bootstrap address, and which download paths
 * are accepted against it. The second test feeds the endpoint made by updateEndpointFor into
 * safeDownloadURL, so it depends on the first step working.
 */
#include "halvio/update/UpdateEndpoint.h"

#include <gtest/gtest.h>

namespace halvio {
namespace {

// The bootstrap page's own query and fragment are dropped, while its port and directory are kept:
// /halvio/ gives the prefix /halvio/downloads/.
TEST(UpdateEndpointFor, SitsBesideTheBootstrapPageWithExactlyTwoQueryItems)
{
    const auto root = updateEndpointFor("https://app.example/desktop-bootstrap.php?x=1#f", "macos", "x86_64");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->url, "https://app.example/desktop-update.php?platform=macos&architecture=x86_64");
    EXPECT_EQ(root->downloadsPrefix, "/downloads/");

    const auto nested = updateEndpointFor("https://127.0.0.1:8443/halvio/desktop-bootstrap.php", "macos", "x86_64");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->url, "https://127.0.0.1:8443/halvio/desktop-update.php?platform=macos&architecture=x86_64");
    EXPECT_EQ(nested->downloadsPrefix, "/halvio/downloads/");

    EXPECT_FALSE(updateEndpointFor("no address", "macos", "x86_64"));
}

// Paths are judged after resolving, so downloads/../secret.dmg counts as /secret.dmg and
// //other.example changes the host. The host is compared without regard to case, and an address
// without the endpoint's port 8443 is accepted and returned as written.
TEST(SafeDownloadURL, AcceptsOnlyHttpsOnTheSameHostUnderDownloads)
{
    const auto endpoint = updateEndpointFor("https://app.example:8443/desktop-bootstrap.php", "macos", "x86_64");
    ASSERT_TRUE(endpoint);
    const std::pair<const char *, const char *> cases[] = {
        {"downloads/Halvio-2.0.dmg", "https://app.example:8443/downloads/Halvio-2.0.dmg"},
        {"/downloads/Halvio-2.0.dmg", "https://app.example:8443/downloads/Halvio-2.0.dmg"},
        {"https://APP.example/downloads/Halvio-2.0.dmg", "https://APP.example/downloads/Halvio-2.0.dmg"},
        {"downloads/../secret.dmg", nullptr},
        {"https://other.example/downloads/Halvio-2.0.dmg", nullptr},
        {"http://app.example:8443/downloads/Halvio-2.0.dmg", nullptr},
        {"/download/Halvio-2.0.dmg", nullptr},
        {"/downloadsX/Halvio-2.0.dmg", nullptr},
        {"/downloads", nullptr},
        {"javascript:alert(1)", nullptr},
        {"//other.example/downloads/x.dmg", nullptr},
    };
    for (const auto &[path, expected] : cases) {
        SCOPED_TRACE(path);
        const auto url = safeDownloadURL(*endpoint, path);
        // A null `expected` marks a path that must be refused.
        if (expected)
            EXPECT_EQ(url, expected);
        else
            EXPECT_FALSE(url) << *url;
    }
}

} // namespace
} // namespace halvio
