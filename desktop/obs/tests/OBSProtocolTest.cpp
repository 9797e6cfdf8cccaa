// The messages the relay reads and builds, on the cases a page and a server do not reach easily.

#include "halvio/obs/OBSProtocol.h"

#include <gtest/gtest.h>

namespace halvio {
namespace {

using nlohmann::json;

// Feeds tables of texts straight to identifyAnswering(), parseJSONObject() and obsRequestText(),
// with no page, server or main loop. A row pairs an input with its outcome: the exact Identify or
// none, whether the text is read as an object, or whether request data may go out. The input is
// attached to a failure, cut to 80 characters where it can be long.
TEST(OBSProtocolTest, OnlyAHelloWithADictionaryIsAnswered)
{
    // A version that is no number becomes 1, while -2 is echoed as it stands. Authentication
    // without both a salt and a challenge is left out of the Identify despite the password. The op
    // has to be an integer: 0.0 compares equal to 0 in nlohmann::json, so the type decides.
    const std::pair<const char *, std::optional<json>> cases[] = {
        {R"({"op":0,"d":{}})", json{{"op", 1}, {"d", {{"rpcVersion", 1}, {"eventSubscriptions", 0}}}}},
        {R"({"op":0,"d":{"rpcVersion":true}})", json{{"op", 1}, {"d", {{"rpcVersion", 1}, {"eventSubscriptions", 0}}}}},
        {R"({"op":0,"d":{"rpcVersion":-2}})", json{{"op", 1}, {"d", {{"rpcVersion", -2}, {"eventSubscriptions", 0}}}}},
        {R"({"op":0,"d":{"authentication":"salt"}})",
         json{{"op", 1}, {"d", {{"rpcVersion", 1}, {"eventSubscriptions", 0}}}}},
        {R"({"op":0,"d":{"authentication":{"salt":"s"}}})",
         json{{"op", 1}, {"d", {{"rpcVersion", 1}, {"eventSubscriptions", 0}}}}},
        {R"({"op":0,"d":{"authentication":{"salt":"s","challenge":null}}})",
         json{{"op", 1}, {"d", {{"rpcVersion", 1}, {"eventSubscriptions", 0}}}}},
        {R"({"op":0})", std::nullopt},
        {R"({"op":0,"d":[1]})", std::nullopt},
        {R"({"op":0,"d":"hello"})", std::nullopt},
        {R"({"op":"0","d":{}})", std::nullopt},
        {R"({"op":0.0,"d":{}})", std::nullopt},
        {R"({"op":false,"d":{}})", std::nullopt},
        {R"({"op":2,"d":{}})", std::nullopt},
        {R"({"d":{}})", std::nullopt},
    };
    for (const auto &[hello, identify] : cases)
        EXPECT_EQ(identifyAnswering(json::parse(hello), "password"), identify) << hello;
}

TEST(OBSProtocolTest, OnlyObjectsWithinTheNestingLimitAreRead)
{
    // The object's own brace is the first level, so this many arrays inside it reach the limit
    // exactly; the "[]" put in the middle of a later case goes one past it.
    const std::string deepest(kMaximumJSONNesting - 1, '[');
    const std::string closing(kMaximumJSONNesting - 1, ']');
    // Brackets inside a string do not count as nesting, not even after an escaped quote. Spaces
    // may surround the object, but a second value after it or a byte that is not UTF-8 refuses the
    // text.
    const std::pair<std::string, bool> cases[] = {
        {R"({"op":7})", true},
        {R"(  {"a": "[[[[[[[[ \" {{{{"} )", true},
        {"{\"a\":" + deepest + closing + "}", true},
        {"{\"a\":" + deepest + "[]" + closing + "}", false},
        {"{\"a\":\"" + std::string(1000, '[') + "\"}", true},
        {"[]", false},
        {"\"{}\"", false},
        {"7", false},
        {"null", false},
        {"", false},
        {"{\"op\":7", false},
        {"{\"op\":7} {}", false},
        {"{\"a\":\"\xff\"}", false},
    };
    for (const auto &[text, isObject] : cases)
        EXPECT_EQ(parseJSONObject(text).has_value(), isObject) << text.substr(0, 80);
}

TEST(OBSProtocolTest, RequestDataGoesOutAsWrittenWhenNoReaderWouldRefuseIt)
{
    const std::string deepest(kMaximumJSONNesting - 1, '[');
    const std::string closing(kMaximumJSONNesting - 1, ']');
    const std::pair<std::string, bool> cases[] = {
        {R"({})", true},
        {R"({"b":1,"a":[true,null,1e+21,"x"]})", true},
        {"{\"a\":" + deepest + closing + "}", true},
        {"{\"a\":" + deepest + "[]" + closing + "}", false},
        {"{\"a\":\"" + std::string(1000, '{') + "\"}", true},
        {R"({"pair":"\ud83d\ude00","escaped backslash":"\\ud800","é":"\u00e9\n\""})", true},
        {R"({"high alone":"\ud83d"})", false},
        {R"({"high then text":"\ud83dx"})", false},
        {R"({"high then escape":"\ud83d\n"})", false},
        {R"({"low alone":"\ude00"})", false},
        {R"({"two highs":"\ud83d\ud83d"})", false},
        {R"({"cut":"\ud8)", false},
        {"{\"a\":\"\xff\"}", false},
        {"\"2024-01-01T00:00:00.000Z\"", false},
        {"[]", false},
        {"7", false},
        {"", false},
    };
    for (const auto &[data, passes] : cases) {
        SCOPED_TRACE(data.substr(0, 80));
        const std::optional<std::string> text = obsRequestText("T \"x\"", "id", data);
        // Fatal, because the passing cases go on to dereference the text.
        ASSERT_EQ(text.has_value(), passes);
        if (!passes)
            continue;
        const json request = json::parse(*text);
        EXPECT_EQ(request, (json{{"op", 6}, {"d", {{"requestType", "T \"x\""}, {"requestId", "id"},
                                                 {"requestData", json::parse(data)}}}}));
        // Passed through as written: the page's order of keys stays.
        EXPECT_NE(text->find(data), std::string::npos);
    }
}

} // namespace
} // namespace halvio
