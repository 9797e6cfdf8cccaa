/*
 * Checks what decodeUpdateManifest accepts and what it turns into an error. The decoder judges
 * only the form of the document: keys, JSON types and number ranges. Whether the values suit the
 * running app is decided later, by the update check. Each test asserts which alternative the
 * variant holds before reading it, since std::get throws on the wrong one.
 */
#include "halvio/update/UpdateManifest.h"

#include <gtest/gtest.h>

namespace halvio {
namespace {

// "releaseNotes" is a key the manifest does not know, with an array as its value, and it must not
// disturb the others.
TEST(DecodeUpdateManifest, ReadsEveryField)
{
    const auto decoded = decodeUpdateManifest(R"({
        "schemaVersion": 1, "platform": "macos", "architecture": "x86_64",
        "available": true, "required": true, "minimumVersion": "1.2.0", "minimumBuild": "42",
        "downloadPath": "downloads/Halvio-2.0.dmg", "releaseNotes": ["ignored"]})");
    ASSERT_TRUE(std::holds_alternative<HalvioDesktopUpdateManifest>(decoded));
    const auto &manifest = std::get<HalvioDesktopUpdateManifest>(decoded);
    EXPECT_EQ(manifest.schemaVersion, 1);
    EXPECT_EQ(manifest.platform, "macos");
    EXPECT_EQ(manifest.architecture, "x86_64");
    EXPECT_TRUE(manifest.available);
    EXPECT_TRUE(manifest.required);
    EXPECT_EQ(manifest.minimumVersion, "1.2.0");
    EXPECT_EQ(manifest.minimumBuild, "42");
    EXPECT_EQ(manifest.downloadPath, "downloads/Halvio-2.0.dmg");
}

// A null minimumVersion and the two absent keys end up the same, as empty optionals. Schema
// version 2 decodes here; it is the update check that refuses it.
TEST(DecodeUpdateManifest, OptionalFieldsMayBeMissingOrNull)
{
    const auto decoded = decodeUpdateManifest(R"({"schemaVersion": 2, "platform": "macos",
        "architecture": "x86_64", "available": false, "required": false, "minimumVersion": null})");
    ASSERT_TRUE(std::holds_alternative<HalvioDesktopUpdateManifest>(decoded));
    const auto &manifest = std::get<HalvioDesktopUpdateManifest>(decoded);
    EXPECT_EQ(manifest.schemaVersion, 2);
    EXPECT_FALSE(manifest.minimumVersion);
    EXPECT_FALSE(manifest.minimumBuild);
    EXPECT_FALSE(manifest.downloadPath);
}

// The value counts, not the spelling: 2e0 is 2 times 10 to the power 0, so it reads as 2, while
// 1.5 in the next test is refused.
TEST(DecodeUpdateManifest, AnExactNumberWithAFractionOrExponentIsAnInteger)
{
    const std::pair<const char *, int64_t> cases[] = {{"2.0", 2}, {"2e0", 2}, {"-3.0", -3}};
    for (const auto &[written, schemaVersion] : cases) {
        SCOPED_TRACE(written);
        // The number is pasted in without quotes, since a quoted one would be a string and be
        // rejected.
        const auto decoded = decodeUpdateManifest(std::string(R"({"schemaVersion": )") + written +
                                                  R"(, "platform": "macos", "architecture": "x86_64", "available": true, "required": true})");
        ASSERT_TRUE(std::holds_alternative<HalvioDesktopUpdateManifest>(decoded));
        EXPECT_EQ(std::get<HalvioDesktopUpdateManifest>(decoded).schemaVersion, schemaVersion);
    }
}

TEST(DecodeUpdateManifest, RejectsMissingKeysWrongTypesAndOtherDocuments)
{
    // Has no braces, so that a case can add a key or trailing text before or after closing the
    // object.
    const std::string valid = R"("schemaVersion": 1, "platform": "macos", "architecture": "x86_64",
        "available": true, "required": true)";
    // An optional key of the wrong type is still an error, as with minimumBuild 42. Both 1e30 and
    // 18446744073709551615 (2^64 - 1) are whole numbers but exceed the int64_t maximum of 2^63 -
    // 1, so they must be refused rather than wrapped. The 100000 open brackets check that deep
    // nesting ends in an error and not in an exhausted stack.
    const std::string bodies[] = {
        "",
        "not json",
        "[1, 2]",
        "\"text\"",
        "{}",
        "{" + valid + ", \"minimumBuild\": 42}",
        "{" + valid + ", \"downloadPath\": {}}",
        R"({"schemaVersion": "1", "platform": "macos", "architecture": "x86_64", "available": true, "required": true})",
        R"({"schemaVersion": 1.5, "platform": "macos", "architecture": "x86_64", "available": true, "required": true})",
        R"({"schemaVersion": 1e30, "platform": "macos", "architecture": "x86_64", "available": true, "required": true})",
        R"({"schemaVersion": 18446744073709551615, "platform": "macos", "architecture": "x86_64", "available": true, "required": true})",
        R"({"schemaVersion": 1, "platform": null, "architecture": "x86_64", "available": true, "required": true})",
        R"({"schemaVersion": 1, "platform": "macos", "architecture": "x86_64", "available": 1, "required": true})",
        R"({"schemaVersion": 1, "platform": "macos", "architecture": "x86_64", "available": true})",
        "{" + valid + "} trailing",
        std::string(100000, '['),
    };
    for (const std::string &body : bodies) {
        // Cut to 120 characters to keep the bracket case readable in a failure message; substr
        // accepts shorter bodies, even the empty one.
        SCOPED_TRACE(body.substr(0, 120));
        const auto decoded = decodeUpdateManifest(body);
        ASSERT_TRUE(std::holds_alternative<ManifestDecodingError>(decoded));
        // The text ends up in the log after "continuing startup: ", so it must say something.
        EXPECT_FALSE(std::get<ManifestDecodingError>(decoded).description.empty());
    }
}

} // namespace
} // namespace halvio
