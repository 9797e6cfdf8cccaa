// The rules of asking for the camera and the microphone, over a permission system's answers.
#include "halvio/media/CaptureAuthorization.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvio {
namespace {

// Runs checkCaptureAccess() over a table of made-up answers. The request callback records each
// media type it is asked for, so a case checks the number and order of the prompts as well as the
// resulting text.
TEST(CaptureAccessTest, RefusalsAreCheckedFirstAndBothRequestsAreAlwaysMade)
{
    struct Case {
        bool cameraDenied, microphoneDenied, videoGranted, audioGranted;
        std::optional<std::string> failure;
        size_t requests;
    };
    // The last column is the expected number of requests. A standing refusal gives 0, and the
    // camera's text wins when both are refused. In the fourth row video is turned down at the
    // prompt, yet audio is still asked for, giving 2.
    const Case cases[] = {
        {false, false, true, true, std::nullopt, 2},
        {true, true, true, true, "Camera access is denied", 0},
        {false, true, true, true, "Microphone access is denied", 0},
        {false, false, false, true, "Camera and microphone access are required", 2},
        {false, false, true, false, "Camera and microphone access are required", 2},
    };
    for (const Case &c : cases) {
        std::vector<CaptureMediaType> asked;
        const CaptureAccess access{
            [&](CaptureMediaType type) { return type == CaptureMediaType::video ? c.cameraDenied : c.microphoneDenied; },
            [&](CaptureMediaType type) {
                asked.push_back(type);
                return type == CaptureMediaType::video ? c.videoGranted : c.audioGranted;
            },
        };
        const auto failure = checkCaptureAccess(access);
        ASSERT_EQ(failure.has_value(), c.failure.has_value());
        if (failure) {
            EXPECT_EQ(failure->errorCase(), HalvioMediaError::Case::permissionDenied);
            EXPECT_EQ(failure->localizedDescription(), *c.failure);
        }
        // An assertion rather than an expectation, because the indexing below needs both entries
        // to exist.
        ASSERT_EQ(asked.size(), c.requests);
        if (c.requests == 2) {
            EXPECT_EQ(asked[0], CaptureMediaType::video);
            EXPECT_EQ(asked[1], CaptureMediaType::audio);
        }
    }
    // The host session's own access must let capture through without a failure.
    EXPECT_FALSE(checkCaptureAccess(hostSessionCaptureAccess()));
}

} // namespace
} // namespace halvio
