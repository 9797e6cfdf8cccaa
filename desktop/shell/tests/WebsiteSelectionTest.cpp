/*
 * Checks how the website host, the bootstrap address and the local-build flag follow from two
 * optional settings and a fixed catalog. One table of cases feeds each settings pair through three
 * functions and compares all three answers. In the table a stored host known to the catalog beats
 * the configured address, values that cannot be used fall back to the product site, and a
 * plain-http loopback address marks a local development build. A separate test covers the catalog
 * itself.
 */
#include "halvio/shell/WebsiteSelection.h"

#include <gtest/gtest.h>

namespace halvio {
namespace {

const WebsiteCatalog kCatalog("app.halvio.example", "halvio.example");

struct SelectionCase {
    const char *name;
    // The cases fill this in order: the configured bootstrap address, then the stored host. Empty
    // braces leave both unset.
    WebsiteSettings settings;
    std::string host;
    std::string bootstrapURL;
    bool local;
};

// GoogleTest finds this overload by argument type and prints the case name on failure.
void PrintTo(const SelectionCase &c, std::ostream *os)
{
    *os << c.name;
}

class WebsiteSelection : public testing::TestWithParam<SelectionCase> {};

TEST_P(WebsiteSelection, ChoosesHostAddressAndBuildKind)
{
    const SelectionCase &c = GetParam();
    EXPECT_EQ(selectedWebsiteHost(kCatalog, c.settings), c.host);
    EXPECT_EQ(selectedBootstrapURL(kCatalog, c.settings), c.bootstrapURL);
    EXPECT_EQ(isLocalDevelopmentBuild(kCatalog, c.settings), c.local);
}

const std::string kProduct = "https://app.halvio.example/desktop-bootstrap.php";
const std::string kCompany = "https://halvio.example/desktop-bootstrap.php";

// For a local build, host and address are decided separately: LocalLoopbackAddress keeps its
// stored halvio.example as host while the address stays on 127.0.0.1. The same loopback over https
// is not local, so the stored host decides and gives kCompany.
INSTANTIATE_TEST_SUITE_P(
    Settings, WebsiteSelection,
    testing::Values(
        SelectionCase{"NothingSet", {}, "app.halvio.example", kProduct, false},
        SelectionCase{"StoredMixedCase", {std::nullopt, "Halvio.EXAMPLE"}, "halvio.example", kCompany, false},
        SelectionCase{"StoredUnknownHost", {std::nullopt, "elsewhere.example"}, "app.halvio.example", kProduct, false},
        SelectionCase{"SettingNamesCompany", {kCompany, std::nullopt}, "halvio.example", kCompany, false},
        SelectionCase{"StoredChoiceBeatsSetting", {kCompany, "app.halvio.example"}, "app.halvio.example", kProduct, false},
        SelectionCase{"SettingOnOtherHost", {"https://elsewhere.example/x.php", std::nullopt}, "app.halvio.example",
                      kProduct, false},
        SelectionCase{"LocalLoopbackAddress", {"http://127.0.0.1:8080/dev/start.html", "halvio.example"},
                      "halvio.example", "http://127.0.0.1:8080/dev/start.html", true},
        SelectionCase{"LocalHostName", {"HTTP://LocalHost:3000/", std::nullopt}, "app.halvio.example",
                      "HTTP://LocalHost:3000/", true},
        SelectionCase{"LocalIPv6", {"http://[::1]:3000/desktop-bootstrap.php", std::nullopt}, "app.halvio.example",
                      "http://[::1]:3000/desktop-bootstrap.php", true},
        SelectionCase{"HttpsLoopbackIsNotLocal", {"https://127.0.0.1:8443/desktop-bootstrap.php", "halvio.example"},
                      "halvio.example", kCompany, false},
        SelectionCase{"OtherHttpHostIsNotLocal", {"http://192.0.2.1/desktop-bootstrap.php", std::nullopt},
                      "app.halvio.example", kProduct, false},
        SelectionCase{"InvalidSetting", {"http://bad host/", "halvio.example"}, "halvio.example", kCompany, false}),
    [](const testing::TestParamInfo<SelectionCase> &info) { return info.param.name; });

TEST(WebsiteCatalog, ListsProductThenCompanyWithTheirMenuTitles)
{
    ASSERT_EQ(kCatalog.sites().size(), 2u);
    EXPECT_EQ(kCatalog.sites()[0].menuTitle, "Halvio (app.halvio.example)");
    EXPECT_EQ(kCatalog.sites()[1].menuTitle, "Corvantis (halvio.example)");
    EXPECT_EQ(kCatalog.defaultBootstrapURL(), kProduct);
    // A malformed address yields no value, while an absent one yields the catalog's default.
    EXPECT_FALSE(configuredBootstrapURL(kCatalog, {"http://bad host/", std::nullopt}));
    EXPECT_EQ(configuredBootstrapURL(kCatalog, {}), kProduct);
}

} // namespace
} // namespace halvio
