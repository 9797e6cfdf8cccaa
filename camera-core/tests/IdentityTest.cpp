/*
 * Pins the device's fixed identity texts, the identifier checks, the activation statuses and the
 * library's version constants. The expected values are written out again here, so a changed
 * constant fails a test until both places agree. utf8Length tells characters from bytes for the
 * activating message, which ends in a non-ASCII character.
 */
#include <cstddef>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "TirneloCore.h"

namespace tirnelo {
namespace {

using Kind = ActivationStatus::Kind;

// Counts code points of well-formed UTF-8: every byte but continuation bytes.
size_t utf8Length(std::string_view text)
{
    size_t count = 0;
    // The comparison adds 1 when true. Continuation bytes have 10 as their top two bits, so a
    // three-byte character counts once.
    for (unsigned char byte : text)
        count += (byte & 0xC0) != 0x80;
    return count;
}

TEST(TirneloIdentityTest, Constants)
{
    EXPECT_EQ(TirneloIdentity::deviceUID, "B9E1C0F2-6A2E-4B7D-9C3A-2F1E7D4A5C6B");
    EXPECT_EQ(TirneloIdentity::localizedName, "Tirnelo");
    EXPECT_EQ(TirneloIdentity::manufacturer, "brenlowe");
}

TEST(TirneloIdentityTest, DeviceUIDIsAUUID)
{
    EXPECT_TRUE(isValidUUID(TirneloIdentity::deviceUID));
    EXPECT_TRUE(isValidUUID("b9e1c0f2-6a2e-4b7d-9c3a-2f1e7d4a5c6b"));
    // Besides lengths of 35 and 37, there are 36-character texts that fail by position: the fourth
    // has four dashes, but its index 8 holds the digit 6.
    const char *invalid[] = {
        "",
        "B9E1C0F2-6A2E-4B7D-9C3A-2F1E7D4A5C6",
        "B9E1C0F2-6A2E-4B7D-9C3A-2F1E7D4A5C6B0",
        "B9E1C0F26A2E-4B7D-9C3A--2F1E7D4A5C6B",
        "G9E1C0F2-6A2E-4B7D-9C3A-2F1E7D4A5C6B",
        "B9E1C0F2-6A2E-4B7D-9C3A-2F1E7D4A5C6 ",
        "{9E1C0F2-6A2E-4B7D-9C3A-2F1E7D4A5C6}",
    };
    for (const char *text : invalid)
        EXPECT_FALSE(isValidUUID(text)) << text;
}

TEST(TirneloIdentityTest, DeviceUIDMatchesIgnoringCase)
{
    EXPECT_TRUE(sameDeviceUID(TirneloIdentity::deviceUID, "b9e1c0f2-6a2e-4b7d-9c3a-2f1e7d4a5c6b"));
    EXPECT_TRUE(sameDeviceUID(TirneloIdentity::deviceUID, TirneloIdentity::deviceUID));
    // Only the last digit differs, b against c; the next text is a prefix, one character short.
    EXPECT_FALSE(sameDeviceUID(TirneloIdentity::deviceUID, "b9e1c0f2-6a2e-4b7d-9c3a-2f1e7d4a5c6c"));
    EXPECT_FALSE(sameDeviceUID(TirneloIdentity::deviceUID, "b9e1c0f2-6a2e-4b7d-9c3a-2f1e7d4a5c6"));
    EXPECT_FALSE(sameDeviceUID(TirneloIdentity::deviceUID, ""));
}

TEST(ActivationStatusTest, TextsIconsAndActivity)
{
    struct Case {
        ActivationStatus status;
        Kind kind;
        const char *message;
        const char *systemImage;
        bool isActive;
    };
    // A failure's message is a fixed prefix followed by the given reason. The row with the reason
    // "Active" shows that isActive does not follow from that text.
    const Case cases[] = {
        { ActivationStatus::notInstalled(), Kind::notInstalled, "Not installed", "camera.badge.ellipsis", false },
        { ActivationStatus::activating(), Kind::activating, "Activating\u2026", "arrow.triangle.2.circlepath",
          false },
        { ActivationStatus::needsApproval(), Kind::needsApproval, "Waiting for approval in Camera Extensions",
          "exclamationmark.triangle", false },
        { ActivationStatus::active(), Kind::active, "Active", "checkmark.circle.fill", true },
        { ActivationStatus::failed(""), Kind::failed, "Failed: ", "xmark.octagon.fill", false },
        { ActivationStatus::failed("x"), Kind::failed, "Failed: x", "xmark.octagon.fill", false },
        { ActivationStatus::failed("Active"), Kind::failed, "Failed: Active", "xmark.octagon.fill", false },
        { ActivationStatus::serviceUnavailable(), Kind::serviceUnavailable, "Camera service not running",
          "video.slash", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.status.kind(), c.kind);
        EXPECT_EQ(c.status.message(), c.message);
        EXPECT_EQ(c.status.systemImage(), c.systemImage);
        EXPECT_EQ(c.status.isActive(), c.isActive);
    }
}

TEST(ActivationStatusTest, NonAsciiTextLengths)
{
    // Ten letters and the ellipsis make 11 code points; the ellipsis takes three bytes in UTF-8,
    // so the size is 10 + 3 = 13.
    const std::string activating = ActivationStatus::activating().message();
    EXPECT_EQ(utf8Length(activating), 11u);
    EXPECT_EQ(activating.size(), 13u);
}

TEST(ActivationStatusTest, Equality)
{
    EXPECT_EQ(ActivationStatus::needsApproval(), ActivationStatus::needsApproval());
    EXPECT_EQ(ActivationStatus::failed("a"), ActivationStatus::failed("a"));
    // The reason takes part in equality, not only the kind.
    EXPECT_NE(ActivationStatus::failed("a"), ActivationStatus::failed("b"));
    EXPECT_NE(ActivationStatus::failed("Active"), ActivationStatus::active());
    EXPECT_NE(ActivationStatus::activating(), ActivationStatus::needsApproval());
}

TEST(TirneloCoreVersionTest, Constants)
{
    EXPECT_EQ(TirneloCoreVersionNumber, 1.0);
    // STREQ compares the characters; EXPECT_EQ on character arrays would compare addresses.
    EXPECT_STREQ(TirneloCoreVersionString, "@(#)PROGRAM:TirneloCore  PROJECT:Tirnelo-1\n");
}

} // namespace
} // namespace tirnelo
