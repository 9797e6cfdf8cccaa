// Which modes halvio-desktop's arguments choose.
#include "halvio/entry/LaunchModes.h"

#include <gtest/gtest.h>

namespace halvio {
namespace {

// Feeds a table of argument lists to LaunchModes::fromArguments() and checks the three flags it
// sets, then the two decisions derived from them.
TEST(LaunchModesTest, OnlyAnArgumentExactlyEqualToAFlagCounts)
{
    struct Case {
        std::vector<std::string> arguments;
        bool verify, capture, activate;
    };
    // The third row mixes an unknown "x", reversed order and a repeated flag, and still sets two
    // modes; the sixth holds only near misses, such as capitals or a trailing space, and sets
    // none.
    const Case cases[] = {
        {{"halvio-desktop"}, false, false, false},
        {{"halvio-desktop", "--capture-test"}, false, true, false},
        {{"halvio-desktop", "x", "--activate-camera-extension", "--capture-test", "--capture-test"}, false, true, true},
        {{"halvio-desktop", "--verify-output-layout"}, true, false, false},
        // The program's own path is an argument like the others.
        {{"--capture-test"}, false, true, false},
        {{"halvio-desktop", "--capture-test=1", "--CAPTURE-TEST", "-capture-test", "--capture-test ", "capture-test"},
         false, false, false},
        {{"halvio-desktop", "--verify-output-layout=yes", "--activate-camera-extension=1"}, false, false, false},
    };
    for (const Case &c : cases) {
        const LaunchModes modes = LaunchModes::fromArguments(c.arguments);
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(modes.verifyOutputLayout, c.verify);
        EXPECT_EQ(modes.captureTest, c.capture);
        EXPECT_EQ(modes.activateCameraExtension, c.activate);
        // Derived from the row's own flags: "--verify-output-layout" alone suppresses the listing
        // but still starts the application.
        EXPECT_EQ(modes.printsPreflight(), !c.verify);
        EXPECT_EQ(modes.startsApplication(), !c.capture && !c.activate);
    }
}

} // namespace
} // namespace halvio
