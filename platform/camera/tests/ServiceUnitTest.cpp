/*
 * Checks the service's pure helper functions without starting a service: which names a bundle may
 * use, how property addresses become text keys and back, and how values convert to and from raw
 * bytes. The rejected inputs matter as much as the accepted ones, since they fix which status or
 * refusal a caller gets.
 */
#include "platform/camera/client/HardwareObjects.h"
#include "platform/camera/service/ExtensionBundle.h"
#include "platform/camera/service/PropertyMapping.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace camera;
using namespace camera::service;
using camera::protocol::ObjectKind;

TEST(ExtensionBundle, IdentifiersAndExecutableNamesCannotLeaveTheBundle)
{
    for (const char* good : {"com.example.camera", "a", "com.brenlowe.tirnelo.Extension", "x-y_z.1"})
        EXPECT_TRUE(isValidIdentifier(good)) << good;
    // Covers the empty text, a leading dot, path separators, empty components between dots, a
    // space and a non-ASCII letter.
    for (const char* bad : {"", ".hidden", "a/b", "com..example", "..", "a b", "com.example/../x", "é"})
        EXPECT_FALSE(isValidIdentifier(bad)) << bad;
    for (const char* good : {"tirnelo-extension", "run.sh", "x"})
        EXPECT_TRUE(isPlainFileName(good)) << good;
    // An executable has to be a bare name: relative and absolute paths, the two dot entries and a
    // line break are refused.
    for (const char* bad : {"", ".", "..", "../x", "bin/x", "/bin/sh", "a\nb"})
        EXPECT_FALSE(isPlainFileName(bad)) << bad;
}

TEST(CustomPropertyKeys, NameAndAddressRoundTrip)
{
    EXPECT_EQ(customPropertyKey(media::fourCC("xfrm"), media::fourCC("glob"), 0), "4cc_xfrm_glob_0000");
    uint32_t selector = 0, scope = 0, element = 0;
    // The element is read as decimal despite its leading zeros: "0012" is 12, not octal 10 or
    // hexadecimal 18.
    ASSERT_TRUE(parseCustomPropertyKey("4cc_xfrm_glob_0012", selector, scope, element));
    EXPECT_EQ(selector, media::fourCC("xfrm"));
    EXPECT_EQ(scope, media::fourCC("glob"));
    EXPECT_EQ(element, 12u);
    // In order: no element, a selector of three characters, no 4cc_ prefix, a letter among the
    // digits, and an element too large for 32 bits.
    for (const char* bad : {"4cc_xfrm_glob_", "4cc_xfr_glob_0000", "xfrm_glob_0000", "4cc_xfrm_glob_00a0",
                            "4cc_xfrm_glob_99999999999"})
        EXPECT_FALSE(parseCustomPropertyKey(bad, selector, scope, element)) << bad;
}

TEST(PropertyMapping, ClientAddressesMapOntoExtensionKeysAndValues)
{
    auto transform = mapAddress(ObjectKind::device, media::fourCC("xfrm"), hardware::kScopeGlobal, 0);
    ASSERT_TRUE(transform);
    EXPECT_EQ(transform->key, "4cc_xfrm_glob_0000");
    EXPECT_TRUE(transform->settable);
    auto manufacturer = mapAddress(ObjectKind::device, hardware::kPropertyManufacturer, hardware::kScopeGlobal, 0);
    ASSERT_TRUE(manufacturer);
    // The address names a device, yet the value is owned by the provider.
    EXPECT_EQ(manufacturer->owner, ObjectKind::provider);
    auto sinkSize = mapAddress(ObjectKind::stream, hardware::kPropertySinkBufferQueueSize, hardware::kScopeGlobal, 0);
    ASSERT_TRUE(sinkSize);
    EXPECT_FALSE(sinkSize->settable);

    std::vector<uint8_t> bytes;
    // The custom layout stores a number as four signed bytes, so -2 must survive the narrowing
    // from 64 bits.
    EXPECT_EQ(valueToBytes(int64_t{-2}, ValueLayout::custom, bytes), Status::noError);
    int32_t value = 0;
    ASSERT_EQ(bytes.size(), 4u);
    std::memcpy(&value, bytes.data(), 4);
    EXPECT_EQ(value, -2);
    // 2 to the power of 40 does not fit in 32 bits and is refused rather than cut down.
    EXPECT_EQ(valueToBytes(int64_t{1} << 40, ValueLayout::int32, bytes), Status::unspecified);
    EXPECT_EQ(valueToBytes(std::string("x"), ValueLayout::uint32, bytes), Status::unspecified);
    EXPECT_EQ(valueToBytes(std::string("Tirnelo"), ValueLayout::custom, bytes), Status::noError);
    // Text is stored without a terminating zero, so its length is the byte count.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Tirnelo");

    PropertyValue parsed;
    uint8_t four[4] = {6, 0, 0, 0};
    EXPECT_EQ(bytesToValue(four, ValueLayout::custom, parsed), Status::noError);
    EXPECT_EQ(numberValue(parsed), 6);
    // Two bytes are too few for a number, which is a size error, while text is refused as an
    // operation whatever its size.
    EXPECT_EQ(bytesToValue(std::span<const uint8_t>(four, 2), ValueLayout::custom, parsed), Status::badPropertySize);
    EXPECT_EQ(bytesToValue(four, ValueLayout::text, parsed), Status::illegalOperation);
    // This record has the right size, so the refusal is about its contents and gives a different
    // status from a wrong size.
    hardware::TimeRecord badTime{1, 0, 1};
    EXPECT_EQ(bytesToValue(std::span<const uint8_t>(reinterpret_cast<uint8_t*>(&badTime), sizeof badTime),
                           ValueLayout::time, parsed),
              Status::unspecified);
}
