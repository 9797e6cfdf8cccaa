/*
 * Checks drawTestPicture directly in plain memory, without a camera. One test draws a 640x480
 * frame and compares each pixel with expectedAt, which works out the colours on its own; the other
 * offers frames of the wrong size, a short row or no memory and expects a refusal.
 */
#include "app-group-camera/TestPicture.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace halvio {
namespace {

using Colour = std::array<std::uint8_t, 4>; // B, G, R, A

// The bars written out as (red, green, blue) the way the picture is specified.
Colour expectedAt(int x, int y)
{
    struct Rgb {
        std::uint8_t r, g, b;
    };
    static constexpr Rgb upper[] = { { 255, 255, 255 }, { 255, 255, 0 }, { 0, 255, 255 }, { 0, 255, 0 },
                                     { 255, 0, 255 },   { 255, 0, 0 },   { 0, 0, 255 },   { 0, 0, 0 } };
    static constexpr Rgb lower[] = { { 255, 255, 255 }, { 170, 170, 170 }, { 85, 85, 85 }, { 0, 0, 0 } };
    const Rgb rgb = y < 360 ? upper[x / 80] : lower[x / 160];
    return { rgb.b, rgb.g, rgb.r, 255 };
}

TEST(TestPicture, EveryPixelMatchesTheBars)
{
    // Rows padded by 16 bytes, pre-filled, to see that padding stays untouched.
    constexpr std::ptrdiff_t bytesPerRow = 640 * 4 + 16;
    std::vector<std::uint8_t> memory(bytesPerRow * 480, 0x5a);
    ASSERT_TRUE(drawTestPicture({ memory.data(), bytesPerRow, 640, 480 }));

    int wrong = 0;
    for (int y = 0; y < 480; ++y) {
        const std::uint8_t *row = memory.data() + y * bytesPerRow;
        for (int x = 0; x < 640; ++x) {
            const Colour actual { row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3] };
            // Only the first five wrong pixels are reported one by one; the rest are just counted.
            if (actual != expectedAt(x, y) && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y;
        }
        for (int i = 640 * 4; i < bytesPerRow; ++i)
            wrong += row[i] != 0x5a;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(TestPicture, RefusesOtherFrames)
{
    // Large enough for the biggest frame offered below, so a frame accepted by mistake fails the
    // test rather than overrunning the buffer.
    std::vector<std::uint8_t> memory(641 * 481 * 4, 0x5a);
    EXPECT_FALSE(drawTestPicture({ memory.data(), 641 * 4, 641, 480 }));
    EXPECT_FALSE(drawTestPicture({ memory.data(), 640 * 4, 640, 479 }));
    // 2556 bytes a row, 4 short of the 2560 that 640 pixels need.
    EXPECT_FALSE(drawTestPicture({ memory.data(), 639 * 4, 640, 480 }));
    EXPECT_FALSE(drawTestPicture({ nullptr, 640 * 4, 640, 480 }));
    // The picture starts with white, 255, so drawing would have changed this byte.
    EXPECT_EQ(memory[0], 0x5a);
}

} // namespace
} // namespace halvio
