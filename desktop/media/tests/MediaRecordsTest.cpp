// The JSON forms of the media channel's messages and of the coordinator's status.
#include "halvio/media/HalvioMediaMessage.h"
#include "halvio/media/HalvioMediaStatus.h"

#include <gtest/gtest.h>

namespace halvio {
namespace {

using nlohmann::json;
using Kind = MediaDecodingError::Kind;

// The comparison is against exact text, which works because nlohmann's default object keeps its
// keys sorted. That is why videoFPS comes before videoHeight and videoWidth, although Start is
// filled in the order width, height, rate.
TEST(MediaMessageTest, EncodesEachCaseAsOneKeyOverAnObject)
{
    // The quotes inside the token check that they are escaped in the output instead of ending the
    // string.
    const json start = encodeMediaMessage({HalvioMediaMessage::Start{"tok \"1\"", 1280, 720, 30}});
    EXPECT_EQ(start.dump(),
              R"({"start":{"sessionToken":"tok \"1\"","videoFPS":30,"videoHeight":720,"videoWidth":1280}})");
    EXPECT_EQ(encodeMediaMessage({HalvioMediaMessage::Stop{}}).dump(), R"({"stop":{}})");
    EXPECT_EQ(encodeMediaMessage({HalvioMediaMessage::Status{}}).dump(), R"({"status":{}})");
    EXPECT_EQ(encodeMediaMessage({HalvioMediaMessage::Heartbeat{}}).dump(), R"({"heartbeat":{}})");
}

// Each row is parsed and decoded, then compared either with the expected message or with the
// expected error kind and description. Rows that expect a message leave the last two fields empty,
// since those are read only in the failure branch.
TEST(MediaMessageTest, ReadsOnlyExactlyOneRecognisedCase)
{
    // Counts recognised keys only: an empty object and a lone unknown key give zero, stop beside
    // status gives two, and all three get this same text.
    const char *kOneKey = "Invalid number of keys found, expected one.";
    struct Case {
        const char *json;
        std::optional<HalvioMediaMessage> message; // else the failure below
        Kind kind;
        std::string description;
    };
    // The number rows pin down what counts as an integer: 640.5 and 640.0 both parse as floating
    // point and are refused, and 18446744073709551615 is 2^64 - 1, beyond the signed 64-bit
    // maximum of 9223372036854775807. A null payload and a top-level array share one error text,
    // so the object check applies at both levels.
    const Case cases[] = {
        {R"({"stop": {}})", HalvioMediaMessage{HalvioMediaMessage::Stop{}}, {}, {}},
        {R"({"status": {}})", HalvioMediaMessage{HalvioMediaMessage::Status{}}, {}, {}},
        {R"({"heartbeat": {"anything": [1, 2], "else": null}})", HalvioMediaMessage{HalvioMediaMessage::Heartbeat{}}, {}, {}},
        {R"({"start": {"sessionToken": "t", "videoWidth": 640, "videoHeight": 480, "videoFPS": 24, "extra": 1}})",
         HalvioMediaMessage{HalvioMediaMessage::Start{"t", 640, 480, 24}}, {}, {}},
        // Other keys are ignored, beside a case or alone.
        {R"({"stop": {}, "unknown": 1})", HalvioMediaMessage{HalvioMediaMessage::Stop{}}, {}, {}},
        {R"({"unknown": {}})", std::nullopt, Kind::typeMismatch, kOneKey},
        {R"({})", std::nullopt, Kind::typeMismatch, kOneKey},
        {R"({"stop": {}, "status": {}})", std::nullopt, Kind::typeMismatch, kOneKey},
        {R"({"start": {"sessionToken": "t", "videoWidth": 640, "videoHeight": 480}})", std::nullopt,
         Kind::keyNotFound, "The key \"videoFPS\" is missing."},
        {R"({"start": {"sessionToken": 7, "videoWidth": 640, "videoHeight": 480, "videoFPS": 24}})", std::nullopt,
         Kind::typeMismatch, "The value of \"sessionToken\" is not a string."},
        {R"({"start": {"sessionToken": "t", "videoWidth": 640.5, "videoHeight": 480, "videoFPS": 24}})",
         std::nullopt, Kind::typeMismatch, "The value of \"videoWidth\" is not a 64-bit integer."},
        {R"({"start": {"sessionToken": "t", "videoWidth": 640.0, "videoHeight": 480, "videoFPS": 24}})",
         std::nullopt, Kind::typeMismatch, "The value of \"videoWidth\" is not a 64-bit integer."},
        {R"({"start": {"sessionToken": "t", "videoWidth": 18446744073709551615, "videoHeight": 480, "videoFPS": 24}})",
         std::nullopt, Kind::typeMismatch, "The value of \"videoWidth\" is not a 64-bit integer."},
        {R"({"stop": null})", std::nullopt, Kind::typeMismatch, "The value isn't a JSON object."},
        {R"(["stop"])", std::nullopt, Kind::typeMismatch, "The value isn't a JSON object."},
    };
    for (const Case &c : cases) {
        // Names the row's JSON in a failure message, since the rows share the same assertions.
        SCOPED_TRACE(c.json);
        const auto read = decodeMediaMessage(json::parse(c.json));
        if (c.message) {
            // Has to be an ASSERT: std::get on the wrong alternative would throw, and this ends
            // the test first.
            ASSERT_TRUE(std::holds_alternative<HalvioMediaMessage>(read));
            EXPECT_EQ(std::get<HalvioMediaMessage>(read), *c.message);
            // What was read writes back to the same case.
            EXPECT_EQ(decodeMediaMessage(encodeMediaMessage(*c.message)), read);
        } else {
            ASSERT_TRUE(std::holds_alternative<MediaDecodingError>(read));
            EXPECT_EQ(std::get<MediaDecodingError>(read).kind, c.kind);
            EXPECT_EQ(std::get<MediaDecodingError>(read).description, c.description);
        }
    }
}

TEST(MediaStatusTest, LastErrorIsLeftOutWhenAbsentAndReadsNullAsAbsent)
{
    // The values differ so that a swapped pair shows: true and false for camera and microphone, 12
    // and 0 for video and audio frames.
    HalvioMediaStatus status{true, false, 12, 0, std::nullopt};
    EXPECT_EQ(encodeMediaStatus(status).dump(),
              R"({"audioFramesSent":0,"cameraAvailable":true,"microphoneAvailable":false,"videoFramesSent":12})");
    status.lastError = "No camera or microphone was found";
    EXPECT_EQ(encodeMediaStatus(status)["lastError"], "No camera or microphone was found");
    EXPECT_EQ(std::get<HalvioMediaStatus>(decodeMediaStatus(encodeMediaStatus(status))), status);

    const auto withNull = decodeMediaStatus(json::parse(
        R"({"cameraAvailable": true, "microphoneAvailable": true, "videoFramesSent": 1, "audioFramesSent": 2, "lastError": null})"));
    ASSERT_TRUE(std::holds_alternative<HalvioMediaStatus>(withNull));
    EXPECT_FALSE(std::get<HalvioMediaStatus>(withNull).lastError);

    // A negative count is reported as a type mismatch, although -1 is a valid JSON integer.
    const auto negative = decodeMediaStatus(json::parse(
        R"({"cameraAvailable": true, "microphoneAvailable": true, "videoFramesSent": -1, "audioFramesSent": 2})"));
    ASSERT_TRUE(std::holds_alternative<MediaDecodingError>(negative));
    EXPECT_EQ(std::get<MediaDecodingError>(negative).kind, Kind::typeMismatch);
    // Several keys are absent here, so the test checks the kind and not which key is named.
    const auto missing = decodeMediaStatus(json::parse(R"({"cameraAvailable": true})"));
    ASSERT_TRUE(std::holds_alternative<MediaDecodingError>(missing));
    EXPECT_EQ(std::get<MediaDecodingError>(missing).kind, Kind::keyNotFound);
}

} // namespace
} // namespace halvio
