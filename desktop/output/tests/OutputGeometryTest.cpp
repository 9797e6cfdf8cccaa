// Output window sizing on manual visible frames, and the aspect ratio an address asks for.

#include "halvio/output/OutputGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace halvio {
namespace {

// Checks the sizing arithmetic as plain numbers, with no real window or screen. The layout tests
// give layoutOutputWindows() a usable screen area and a width-to-height ratio, then compare the
// frames it returns for the Output window, the strip beneath it and the button. Another test
// covers the ratio read from an address. The last one carries a layout through the flip to a
// top-left origin and the rounding to whole window coordinates.
TEST(OutputGeometryTest, SizesAndPlacesBothWindowsAndTheButton)
{
    struct Case {
        OutputRect visible;
        double aspect;
        OutputRect output;
        // Counted from the strip's left edge, not the screen's: in the offset case the strip
        // starts at x 380, yet the button is at (720 - 180) / 2 = 270.
        double buttonX;
        double buttonWidth;
    };
    // The height is what remains above the 96 high strip, kept between 1 and 720. Where the
    // matching width would not fit, the width sets the height instead: 130 / 0.75 = 173.3 → 173.
    const Case cases[] = {
        // Height limited by 720; 405 - 24 = 381 limited to 180.
        {{0, 0, 1440, 875}, 0.5625, {517.5, 96, 405, 720}, 112.5, 180},
        // The fallback frame: 704 × 16/9 = 1251.6 → 1252.
        {{0, 0, 1280, 800}, 16.0 / 9.0, {14, 96, 1252, 704}, 536, 180},
        // 404 × 16/9 = 718.2 → 718; 718 / 1.777… = 403.9 → 404.
        {{0, 0, 1000, 500}, 16.0 / 9.0, {141, 96, 718, 404}, 269, 180},
        {{0, 0, 1280, 1024}, 0.5625, {437.5, 96, 405, 720}, 112.5, 180},
        {{0, 0, 1280, 1024}, 16.0 / 9.0, {0, 96, 1280, 720}, 550, 180},
        // Offset work area: the strip sits on its bottom edge.
        {{100, 40, 1280, 1024}, 1.0, {380, 136, 720, 720}, 270, 180},
        // No room above the strip: height 1, width 1 at most for a square.
        {{0, 0, 800, 90}, 1.0, {399.5, 96, 1, 1}, -59.5, 120},
        // Narrow: the button shrinks to 120 but no further.
        {{0, 0, 130, 800}, 0.75, {0, 96, 130, 173}, 5, 120},
    };
    for (const Case &c : cases) {
        const auto layout = layoutOutputWindows(c.visible, c.aspect);
        // Ends the test on an empty result, which the lines below would otherwise dereference.
        ASSERT_TRUE(layout);
        // Centring may leave half a point, as in (1440 - 405) / 2 = 517.5, and the layout keeps
        // it; rounding is left to placementOf().
        EXPECT_EQ(layout->outputFrame, c.output) << c.visible.width << "x" << c.visible.height << " @" << c.aspect;
        EXPECT_EQ(layout->controlsFrame, (OutputRect{c.output.x, c.visible.y, c.output.width, 96}));
        // The 48 high button is centred in the strip: (96 - 48) / 2 = 24.
        EXPECT_EQ(layout->buttonFrame, (OutputRect{c.buttonX, 24, c.buttonWidth, 48}));
    }
}

TEST(OutputGeometryTest, IgnoresAspectRatiosThatAreNotPositiveNumbers)
{
    // Infinity gives no layout, while the largest finite double is accepted and limited in the
    // next test.
    for (double aspect : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_FALSE(layoutOutputWindows({0, 0, 1280, 800}, aspect)) << aspect;
}

TEST(OutputGeometryTest, KeepsAbsurdAspectRatiosWithinOneToEightEitherWay)
{
    struct Case {
        double aspect;
        OutputRect output;
    };
    // At the narrow limit 720 × 0.125 = 90, centred at (1280 - 90) / 2 = 595. At the wide limit
    // the full width decides: 1280 / 8 = 160.
    const Case cases[] = {
        // A page's 1:2^62 would make a window one point wide.
        {std::ldexp(1.0, -62), {595, 96, 90, 720}},
        {0.1, {595, 96, 90, 720}},
        {0.125, {595, 96, 90, 720}},
        {8.0, {0, 96, 1280, 160}},
        {std::ldexp(1.0, 62), {0, 96, 1280, 160}},
        {std::numeric_limits<double>::max(), {0, 96, 1280, 160}},
    };
    for (const Case &c : cases) {
        const auto layout = layoutOutputWindows({0, 0, 1280, 1024}, c.aspect);
        ASSERT_TRUE(layout) << c.aspect;
        EXPECT_EQ(layout->outputFrame, c.output) << c.aspect;
    }
}

TEST(OutputGeometryTest, ReadsTheFirstAspectRatioItemExactly)
{
    // The value is percent-decoded and then matched whole, so %3A works as a colon but an encoded
    // space spoils the match. An unlisted ratio such as 16:10, a differently cased name or an item
    // after # gives 16:9, and of two items the first counts.
    const std::pair<const char *, double> cases[] = {
        {"https://h/camera-output.php?aspect_ratio=16:9", 16.0 / 9.0},
        {"https://h/camera-output.php?aspect_ratio=4:3", 4.0 / 3.0},
        {"https://h/camera-output.php?aspect_ratio=1:1", 1.0},
        {"https://h/camera-output.php?aspect_ratio=3:4", 0.75},
        {"https://h/camera-output.php?a=1&aspect_ratio=9:16&aspect_ratio=1:1", 0.5625},
        {"https://h/camera-output.php?aspect_ratio=9%3A16", 0.5625},
        {"https://h/camera-output.php?aspect_ratio=16:10", 16.0 / 9.0},
        {"https://h/camera-output.php?aspect_ratio=%209:16", 16.0 / 9.0},
        {"https://h/camera-output.php?aspect_ratio=9:16%20", 16.0 / 9.0},
        {"https://h/camera-output.php?Aspect_Ratio=9:16", 16.0 / 9.0},
        {"https://h/camera-output.php?aspect_ratio", 16.0 / 9.0},
        {"https://h/camera-output.php", 16.0 / 9.0},
        {"https://h/camera-output.php#aspect_ratio=9:16", 16.0 / 9.0},
        {"not an address", 16.0 / 9.0},
    };
    for (const auto &[address, aspect] : cases)
        EXPECT_DOUBLE_EQ(outputAspectRatio(std::string(address)), aspect) << address;
    EXPECT_DOUBLE_EQ(outputAspectRatio(std::nullopt), 16.0 / 9.0);
}

TEST(OutputGeometryTest, FlipsBetweenBottomLeftAndGdkFrames)
{
    // GDK work area (0, 0, 1280, 1024) on a 1024 high screen: the Output
    // window's top is 1024 - 96 - 720, the strip's 1024 - 96.
    const OutputRect visible = flipVertically({0, 0, 1280, 1024}, 1024);
    const auto layout = layoutOutputWindows(visible, 0.5625);
    ASSERT_TRUE(layout);
    // The x of 437.5 rounds up to 438, for the strip below as well, so the two windows stay
    // aligned.
    EXPECT_EQ(placementOf(flipVertically(layout->outputFrame, 1024)), (WindowPlacement{438, 208, 405, 720}));
    EXPECT_EQ(placementOf(flipVertically(layout->controlsFrame, 1024)), (WindowPlacement{438, 928, 405, 96}));
    // Halves round away from zero, also below it, and a width of 0.2 becomes 1 because a placement
    // is at least one unit wide.
    EXPECT_EQ(placementOf({-0.5, 2.5, 0.2, 3}), (WindowPlacement{-1, 3, 1, 3}));
}

} // namespace
} // namespace halvio
