// The frame channel's number rule on real JavaScript values, and data URL payloads.

#include "halvio/output/HalvioFrameBridge.h"

#include <jsc/jsc.h>

#include <gtest/gtest.h>

namespace halvio {
namespace {

// Evaluates script expressions in one JavaScriptCore context and hands the resulting values to
// HalvioFrameBridge::number, then feeds plain strings to decodeDataURLPayload with no script
// engine involved. Both tests walk a table of inputs and expected optionals, in which nullopt
// means refusal and so stays distinct from a valid 0 or an empty payload. The row's text is
// streamed into its checks, so a failing row names itself.
TEST(FrameBridgeValueTest, NumbersAreTruncatedAndEverythingElseIsNoNumber)
{
    JSCContext *context = jsc_context_new();
    const std::pair<const char *, std::optional<std::int64_t>> cases[] = {
        {"42", 42},
        {"10.9", 10},
        {"-10.9", -10},
        {"-0.5", 0},
        {"true", 1},
        {"false", 0},
        {"new Number(7)", std::nullopt}, // a wrapper object, not a number
        {"'30'", std::nullopt},
        {"''", std::nullopt},
        {"null", std::nullopt},
        {"undefined", std::nullopt},
        {"[1]", std::nullopt},
        {"({width: 3})", std::nullopt},
        {"NaN", std::nullopt},
        {"Infinity", std::nullopt},
        {"-Infinity", std::nullopt},
        {"1e19", std::nullopt},
        {"-1e19", std::nullopt},
        {"9223372036854775807", std::nullopt}, // rounds to 2^63, one past the range
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854774784", INT64_C(9223372036854774784)}, // the largest double below 2^63
        {"4096.999", 4096},
    };
    for (const auto &[source, expected] : cases) {
        JSCValue *value = jsc_context_evaluate(context, source, -1);
        ASSERT_NE(value, nullptr) << source;
        EXPECT_EQ(HalvioFrameBridge::number(value), expected) << source;
        g_object_unref(value);
    }
    // Script null reaches number() as a real JSCValue object, so the table cannot cover a null
    // pointer; it needs its own check.
    EXPECT_EQ(HalvioFrameBridge::number(nullptr), std::nullopt);
    g_object_unref(context);
}

TEST(FrameBridgeValueTest, DecodesOnlyWhatFollowsTheFirstComma)
{
    const std::pair<const char *, std::optional<std::string>> cases[] = {
        {"data:image/jpeg;base64,/9j/", std::string("\xff\xd8\xff")},
        {"anything at all,Zm9v", std::string("foo")},
        {",", std::string()},
        {"data:,Zm9v,YmFy", std::nullopt}, // the second comma is not base64
        {"data:image/jpeg;base64", std::nullopt},
        {"data:image/jpeg;base64,Zm9v\n", std::nullopt},
        {"data:image/jpeg;base64,Zm9", std::nullopt},
    };
    for (const auto &[text, expected] : cases) {
        const auto bytes = decodeDataURLPayload(text);
        // This has to stop the test on a mismatch: the comparison below dereferences the expected
        // value whenever bytes came back, which is valid only if both are set.
        ASSERT_EQ(bytes.has_value(), expected.has_value()) << text;
        if (bytes)
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *expected) << text;
    }
}

} // namespace
} // namespace halvio
