// The Stop button's three looks drawn to a surface, and its transitions.

#include "halvio/output/StopButtonLook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace halvio {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 240;
constexpr int kHeight = 96;
const OutputRect kFrame{30, 24, 180, 48};

struct Picture {
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);

    explicit Picture(const StopButtonLook &look)
    {
        cairo_t *cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        paintStopButton(cr, kFrame, look);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
    }
    ~Picture() { cairo_surface_destroy(surface); }

    // Red, green, blue of a pixel, 0...255.
    std::array<int, 3> at(int x, int y) const
    {
        const auto *row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        const std::uint8_t *pixel = row + x * 4;
        return {pixel[2], pixel[1], pixel[0]};
    }
};

std::array<int, 3> bytesOf(const ButtonColor &color)
{
    return {static_cast<int>(std::lround(color.red * 255)), static_cast<int>(std::lround(color.green * 255)),
            static_cast<int>(std::lround(color.blue * 255))};
}

void expectNear(const std::array<int, 3> &actual, const std::array<int, 3> &expected, const char *what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1) << what << " channel " << i;
}

int brightness(const std::array<int, 3> &pixel)
{
    return pixel[0] + pixel[1] + pixel[2];
}

TEST(StopButtonLookTest, NormalHoverAndPressedLooksDrawTheirColourShadowAndSize)
{
    const Picture normal(stopButtonLook(false, false));
    const Picture hover(stopButtonLook(true, false));
    const Picture pressed(stopButtonLook(true, true));

    // The face, away from the centred white title.
    expectNear(normal.at(40, 30), bytesOf(kStopButtonNormalColor), "normal face");
    expectNear(hover.at(40, 30), bytesOf(kStopButtonHoverColor), "hover face");
    expectNear(pressed.at(40, 30), bytesOf(kStopButtonPressedColor), "pressed face");
    int brightest = 0;
    for (int y = 40; y < 56; ++y)
        for (int x = 100; x < 140; ++x)
            brightest = std::max(brightest, brightness(normal.at(x, y)));
    EXPECT_GT(brightest, 600) << "the white title at the centre";

    // Six pixels outside the left edge: inside the hover shadow (radius 12) only.
    EXPECT_EQ(brightness(normal.at(24, 48)), 0);
    EXPECT_GT(brightness(hover.at(24, 48)), 0);
    // Just outside the edge the hover shadow is stronger.
    EXPECT_GT(hover.at(29, 48)[0], normal.at(29, 48)[0]);

    // Pressing shrinks it to 97 % × 92 % about its centre: the unpressed top
    // edge row (y 24...25) is no longer face colour, nor the outermost column.
    expectNear(hover.at(40, 25), bytesOf(kStopButtonHoverColor), "hover top row");
    EXPECT_NE(pressed.at(40, 25), bytesOf(kStopButtonPressedColor));
    EXPECT_NE(pressed.at(31, 48), bytesOf(kStopButtonPressedColor));
    expectNear(pressed.at(40, 28), bytesOf(kStopButtonPressedColor), "pressed face inside the scaled edge");
}

TEST(StopButtonLookTest, TransitionsRunFromWhatIsShownForATenthOfASecondAndMore)
{
    const StopButtonLook normal = stopButtonLook(false, false);
    const StopButtonLook hover = stopButtonLook(true, false);
    StopButtonTransition transition;
    const StopButtonTransition::Time start{1'000'000};
    EXPECT_EQ(transition.lookAt(start), normal);

    transition.retarget(hover, start);
    EXPECT_TRUE(transition.isRunning(start + 60ms));
    const StopButtonLook half = transition.lookAt(start + 60ms);
    EXPECT_NEAR(half.shadowRadius, 8, 1e-9);
    EXPECT_NEAR(half.shadowOpacity, (0.22 + 0.75) / 2, 1e-9);
    EXPECT_EQ(transition.lookAt(start + 120ms), hover);
    EXPECT_FALSE(transition.isRunning(start + 120ms));

    // Leaving half way returns from the half-way look, not from the hover one.
    StopButtonTransition leaving;
    leaving.retarget(hover, start);
    leaving.retarget(normal, start + 60ms);
    EXPECT_NEAR(leaving.lookAt(start + 60ms).shadowRadius, 8, 1e-9);
    EXPECT_NEAR(leaving.lookAt(start + 120ms).shadowRadius, 6, 1e-9);
    EXPECT_EQ(leaving.lookAt(start + 180ms), normal);
}

} // namespace
} // namespace halvio
