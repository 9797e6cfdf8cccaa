/*
 * Runs decideNavigation over a table of requests at a fixed time and checks whether each is
 * allowed as it stands or replaced by another address. A replacement is expected for plain GET
 * navigations of the main view to http or https addresses that have no halvio_cache item yet. The
 * other rows each break one of those conditions and expect no replacement.
 */
#include "halvio/navigation/NavigationDecision.h"

#include <gtest/gtest.h>

namespace halvio {
namespace {

// Passing the time in keeps the result exact: this number is the value of halvio_cache in each
// expected address.
constexpr int64_t kNow = 1700000000;

struct DecisionCase {
    const char *name;
    NavigationRequest request;
    const char *replacement; // nullptr: allowed unchanged
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the struct's bytes.
void PrintTo(const DecisionCase &c, std::ostream *os)
{
    *os << c.name;
}

class DecideNavigation : public testing::TestWithParam<DecisionCase> {};

TEST_P(DecideNavigation, AllowsOrReplaces)
{
    const NavigationDecision decision = decideNavigation(GetParam().request, kNow);
    // The streamed text in the else branch is evaluated only on failure, so the replacement is
    // dereferenced only when allows() is false.
    if (GetParam().replacement)
        EXPECT_EQ(decision.replacementURL, GetParam().replacement);
    else
        EXPECT_TRUE(decision.allows()) << *decision.replacementURL;
}

NavigationRequest mainView(const char *method, std::optional<std::string> url, bool formSubmission = false)
{
    return {true, formSubmission, method, std::move(url)};
}

// The last argument turns each case name into part of the test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Navigations, DecideNavigation,
    testing::Values(
        DecisionCase{"LinkGetsItem", mainView("GET", "https://app.example/p"), "https://app.example/p?halvio_cache=1700000000"},
        DecisionCase{"ItemGoesLast", mainView("GET", "http://127.0.0.1:9/p?a=1&b=2"),
                     "http://127.0.0.1:9/p?a=1&b=2&halvio_cache=1700000000"},
        DecisionCase{"SchemeCaseIgnored", mainView("GET", "HTTPS://app.example/p"),
                     "https://app.example/p?halvio_cache=1700000000"},
        DecisionCase{"ItemWithAnyValueKept", mainView("GET", "https://app.example/p?halvio_cache=old"), nullptr},
        DecisionCase{"GetFormSubmission", mainView("GET", "https://app.example/s?q=1", true), nullptr},
        DecisionCase{"ScriptPost", mainView("post", "https://app.example/save"), nullptr},
        DecisionCase{"NoAddress", mainView("GET", std::nullopt), nullptr},
        DecisionCase{"MailScheme", mainView("GET", "mailto:someone@example.com"), nullptr},
        DecisionCase{"CustomScheme", mainView("GET", "halvio-demo:settings"), nullptr},
        DecisionCase{"About", mainView("GET", "about:blank"), nullptr},
        DecisionCase{"Data", mainView("GET", "data:text/html,hello"), nullptr},
        DecisionCase{"Unparsable", mainView("GET", "https://bad host/"), nullptr},
        DecisionCase{"PopupView", NavigationRequest{false, false, "GET", "https://app.example/p"}, nullptr}),
    [](const testing::TestParamInfo<DecisionCase> &info) { return info.param.name; });

} // namespace
} // namespace halvio
