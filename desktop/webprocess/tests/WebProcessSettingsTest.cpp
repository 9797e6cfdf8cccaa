/*
 * These tests send a user agent through toVariant and fromVariant and pin down what fromVariant
 * refuses. Malformed input is written as GVariant text, turned into a value by parse and handed to
 * fromVariant, whose error text must match exactly. A smart pointer owns each variant, so a failed
 * assertion that leaves a test early still releases it. The length and character limits are then
 * checked directly on isValidUserAgentHeaderValue.
 */
#include "halvio/webprocess/WebProcessSettings.h"

#include <gtest/gtest.h>

#include <memory>

namespace halvio {
namespace {

struct VariantUnref {
    void operator()(GVariant *variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// The parser returns a full reference, not a floating one, so the pointer adopts it without
// sinking. On a syntax error it returns null, which fails the test here and leaves an empty
// pointer that the deleter is never called for.
VariantPtr parse(const char *text)
{
    GError *error = nullptr;
    GVariant *variant = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
    EXPECT_TRUE(variant) << text << ": " << (error ? error->message : "");
    g_clear_error(&error);
    return VariantPtr(variant);
}

TEST(WebProcessSettingsTest, TheUserAgentCrossesUnchanged)
{
    // ';' is what makes the engine's own setting refuse this string.
    const WebProcessSettings sent{"HalvioDesktop/0.1;macos"};
    // toVariant returns a floating reference; sinking it makes it the one reference VariantPtr
    // later drops.
    const VariantPtr variant(g_variant_ref_sink(sent.toVariant()));
    std::string error;
    const auto received = WebProcessSettings::fromVariant(variant.get(), &error);
    ASSERT_TRUE(received) << error;
    EXPECT_EQ(received->userAgent, "HalvioDesktop/0.1;macos");
}

TEST(WebProcessSettingsTest, MalformedSettingsAreRefusedWithAReason)
{
    struct Case {
        const char *variant;
        const char *reason;
    };
    // The rows go from the outside in: wrong container type, missing key, wrong value type, then
    // bad text. The doubled backslashes leave \r\n for the GVariant parser to turn into real
    // line-break characters.
    const Case cases[] = {
        {"'HalvioDesktop/0.1;macos'", "web process settings are of type s, not a{sv}"},
        {"@a{sv} {}", "web process settings carry no user-agent string"},
        {"{'user-agent': <42>}", "web process settings carry no user-agent string"},
        {"{'user-agent': <''>}", "the user agent is not a valid header value"},
        {"{'user-agent': <'Halvio\\r\\nX-Injected: 1'>}", "the user agent is not a valid header value"},
        {"{'user-agent': <' Halvio'>}", "the user agent is not a valid header value"},
        {"{'user-agent': <'Halvio\u00e9'>}", "the user agent is not a valid header value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variant);
        const VariantPtr variant = parse(c.variant);
        std::string error;
        EXPECT_FALSE(WebProcessSettings::fromVariant(variant.get(), &error));
        EXPECT_EQ(error, c.reason);
    }
    std::string error;
    EXPECT_FALSE(WebProcessSettings::fromVariant(nullptr, &error));
    EXPECT_EQ(error, "no web process settings were given");
}

TEST(WebProcessSettingsTest, HeaderValueLimits)
{
    EXPECT_TRUE(isValidUserAgentHeaderValue("HalvioDesktop/0.1;macos"));
    EXPECT_TRUE(isValidUserAgentHeaderValue(std::string(512, 'a')));
    EXPECT_FALSE(isValidUserAgentHeaderValue(std::string(513, 'a')));
    EXPECT_FALSE(isValidUserAgentHeaderValue("Halvio\t"));
    // The explicit length 7 keeps the bytes after the NUL; built from the bare literal, the string
    // would stop at "Hal" and be valid.
    EXPECT_FALSE(isValidUserAgentHeaderValue(std::string("Hal\0vio", 7)));
}

} // namespace
} // namespace halvio
