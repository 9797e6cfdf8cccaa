// Which capture requests go without a question, and how the question reads.

#include "halvio/navigation/WebPanels.h"

#include <gtest/gtest.h>

namespace halvio {
namespace {

TEST(MediaCapturePermissionTest, OnlyCameraAndMicrophoneOfTheOwnSitesGoWithoutAQuestion)
{
    // Both entries are lower case, so the row with "HALVIO.example" passes only when letter case
    // in the host is ignored.
    const std::vector<std::string> trusted = {"halvio.example", "127.0.0.1"};
    const struct {
        const char *host;
        // With the screen asked for, even a host from the list gets no grant: "halvio.example" is
        // true without it and false with it.
        bool screen;
        bool granted;
    } cases[] = {
        {"halvio.example", false, true},
        {"HALVIO.example", false, true},
        {"127.0.0.1", false, true},
        {"halvio.example", true, false},
        {"127.0.0.1", true, false},
        {"elsewhere.example", false, false},
        {"", false, false},
    };
    // Host and screen flag are both printed on failure, since two rows can share a host and differ
    // only in the flag.
    for (const auto &c : cases)
        EXPECT_EQ(grantsMediaCaptureWithoutAsking(c.host, trusted, c.screen), c.granted) << c.host << " " << c.screen;
}

TEST(MediaCapturePermissionTest, TheQuestionNamesWhatIsAskedFor)
{
    // Camera and microphone share one title while the text names just the devices asked for. The
    // last row sets audio and screen together, and the screen wording wins without a word about
    // the microphone.
    const struct {
        bool video, audio, screen;
        const char *title;
        const char *text;
    } cases[] = {
        {true, true, false, "Camera and Microphone", "Allow elsewhere.example to use your camera and microphone?"},
        {true, false, false, "Camera and Microphone", "Allow elsewhere.example to use your camera?"},
        {false, true, false, "Camera and Microphone", "Allow elsewhere.example to use your microphone?"},
        {false, false, true, "Screen Sharing", "Allow elsewhere.example to see and record your screen?"},
        {false, true, true, "Screen Sharing", "Allow elsewhere.example to see and record your screen?"},
    };
    for (const auto &c : cases) {
        const MediaCaptureQuestion question = mediaCaptureQuestion("elsewhere.example", c.video, c.audio, c.screen);
        EXPECT_EQ(question.title, c.title);
        EXPECT_EQ(question.text, c.text);
    }
    // An empty host has no name to show, so the sentence falls back to "this page".
    EXPECT_EQ(mediaCaptureQuestion("", true, false, false).text, "Allow this page to use your camera?");
}

} // namespace
} // namespace halvio
