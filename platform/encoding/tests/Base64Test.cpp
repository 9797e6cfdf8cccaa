// Strict base64: what decodes, and every way a text is refused.

#include "platform/encoding/Base64.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace platform {
namespace {

std::string bytesOf(const std::vector<std::uint8_t> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(Base64Test, DecodesCanonicalText)
{
    const std::pair<const char *, const char *> cases[] = {
        {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"}, {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto &[text, expected] : cases) {
        const auto decoded = decodeBase64Strict(text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(bytesOf(*decoded), expected) << text;
    }
}

TEST(Base64Test, RefusesAnythingOutsideTheAlphabetOrItsPadding)
{
    const char *cases[] = {
        "Zg",         // padding missing
        "Zg=",        // padding short
        "Zm9vY",      // length not a multiple of four
        "Zm9v\nYmFy", // line break
        "Zm9v YmFy",  // space
        " Zm9v",      // leading space
        "Zm9v-_==",   // URL-safe alphabet
        "Z===",       // three padding characters
        "=Zg=",       // padding first
        "Zg==Zg==",   // padding inside
        "Zh==",       // spare bits set
        "Zm9=",       // spare bits set
        "Zm9v\x80\x80==", // bytes above ASCII
    };
    for (const char *text : cases)
        EXPECT_FALSE(decodeBase64Strict(text)) << text;
    EXPECT_FALSE(decodeBase64Strict(std::string_view("Zm9v\0AAA", 8))) << "NUL";
}

TEST(Base64Test, RoundTripsWhatGLibEncodes)
{
    std::mt19937 random(7);
    for (int length = 0; length < 200; ++length) {
        std::vector<std::uint8_t> bytes(length);
        for (auto &byte : bytes)
            byte = static_cast<std::uint8_t>(random());
        gchar *text = g_base64_encode(bytes.data(), bytes.size());
        const auto decoded = decodeBase64Strict(text);
        g_free(text);
        ASSERT_TRUE(decoded) << length;
        EXPECT_EQ(*decoded, bytes);
    }
}

} // namespace
} // namespace platform
