/*
 * Checks picture transforms: their packed number, output size, reduction to plain reflections, and
 * the mapping from an output pixel back to its source. The helper allTransforms supplies the
 * sixteen combinations, and its order matters because the packing test takes the position as the
 * expected packed value. forwardPixel computes the opposite direction on its own, so the inverse
 * test compares two separate derivations. Fixed examples and the integer limits then pin down
 * single results.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "FrameTransform.h"

namespace tirnelo {
namespace {

constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t int64Min = std::numeric_limits<int64_t>::min();

std::string describe(const FrameTransform &t)
{
    // Gives failure text such as "90 mirror", which names the failing transform inside a loop.
    return std::to_string(t.rotation.rawValue()) + (t.mirroredHorizontally ? " mirror" : "")
        + (t.flippedVertically ? " flip" : "");
}

// All sixteen transforms, in packed order.
std::vector<FrameTransform> allTransforms()
{
    // Rotation varies fastest, then mirror, then flip, so 270 degrees with mirror lands at
    // position 3 + 4 = 7.
    std::vector<FrameTransform> transforms;
    for (bool flip : { false, true }) {
        for (bool mirror : { false, true }) {
            for (Rotation rotation : Rotation::allCases())
                transforms.push_back({ rotation, mirror, flip });
        }
    }
    return transforms;
}

TEST(RotationTest, RawValues)
{
    // Only the four exact values convert; 360 and -90 are not wrapped into range.
    const std::pair<int64_t, std::optional<Rotation>> cases[] = {
        { 0, Rotation::none },
        { 90, Rotation::clockwise90 },
        { 180, Rotation::rotate180 },
        { 270, Rotation::clockwise270 },
        { 360, std::nullopt },
        { -90, std::nullopt },
        { 45, std::nullopt },
        { 1, std::nullopt },
        { int64Min, std::nullopt },
    };
    for (const auto &[degrees, rotation] : cases) {
        EXPECT_EQ(Rotation::fromRawValue(degrees), rotation) << degrees;
        if (rotation) {
            EXPECT_EQ(rotation->rawValue(), degrees);
        }
    }
    // allCases must run in index order from 0; the order of allTransforms rests on that too.
    int64_t index = 0;
    for (Rotation rotation : Rotation::allCases()) {
        EXPECT_EQ(rotation.index(), index++);
        // Dividing 90 or 270 by 180 leaves 90, while 0 and 180 leave 0.
        EXPECT_EQ(rotation.swapsDimensions(), rotation.rawValue() % 180 != 0);
    }
}

TEST(FrameTransformTest, PackingRoundTripsAllSixteen)
{
    const std::vector<FrameTransform> transforms = allTransforms();
    // ASSERT ends the test here, because the loop below would index past the end of a shorter
    // list.
    ASSERT_EQ(transforms.size(), 16u);
    for (int32_t value = 0; value < 16; ++value) {
        const FrameTransform &t = transforms[static_cast<size_t>(value)];
        SCOPED_TRACE(describe(t));
        // The flags count as 0 or 1: clockwise90 with mirror gives 1 + 4 + 0 = 5.
        EXPECT_EQ(t.packed(), t.rotation.index() + 4 * t.mirroredHorizontally + 8 * t.flippedVertically);
        EXPECT_EQ(t.packed(), value);
        EXPECT_EQ(FrameTransform::fromPacked(value), t);
        EXPECT_EQ(t.isIdentity(), value == 0);
    }
}

TEST(FrameTransformTest, FromPackedCases)
{
    // Values outside 0 to 15 give the identity and are not masked: the low four bits of 17 are 1,
    // which would otherwise mean clockwise90.
    const std::pair<int32_t, FrameTransform> cases[] = {
        { 0, FrameTransform::identity() },
        { 4, { Rotation::none, true, false } },
        { 5, { Rotation::clockwise90, true, false } },
        { 10, { Rotation::rotate180, false, true } },
        { 15, { Rotation::clockwise270, true, true } },
        { 16, FrameTransform::identity() },
        { 17, FrameTransform::identity() },
        { -1, FrameTransform::identity() },
        { std::numeric_limits<int32_t>::min(), FrameTransform::identity() },
        { std::numeric_limits<int32_t>::max(), FrameTransform::identity() },
    };
    for (const auto &[packed, expected] : cases)
        EXPECT_EQ(FrameTransform::fromPacked(packed), expected) << packed;
}

TEST(FrameTransformTest, HalfTurnWithBothReflectionsIsNotIdentity)
{
    // This combination leaves the picture unchanged, yet isIdentity holds only for packed value 0,
    // and this one packs to 2 + 4 + 8 = 14.
    EXPECT_FALSE((FrameTransform{ Rotation::rotate180, true, true }).isIdentity());
    EXPECT_TRUE(FrameTransform{}.isIdentity());
}

TEST(FrameTransformTest, OutputSizeSwapsOnlyForQuarterTurns)
{
    for (const FrameTransform &t : allTransforms()) {
        const Size expected = t.rotation.swapsDimensions() ? Size{ 720, 1280 } : Size{ 1280, 720 };
        EXPECT_EQ(t.outputSize(1280, 720), expected) << describe(t);
    }
}

TEST(FrameTransformTest, AxisReflections)
{
    for (const FrameTransform &t : allTransforms()) {
        SCOPED_TRACE(describe(t));
        const std::optional<AxisReflections> reflections = t.axisReflections();
        switch (t.rotation.value()) {
        case Rotation::none:
            EXPECT_EQ(reflections, (AxisReflections{ t.mirroredHorizontally, t.flippedVertically }));
            break;
        case Rotation::rotate180:
            // A half turn equals reflecting both axes, so each flag is inverted.
            EXPECT_EQ(reflections, (AxisReflections{ !t.mirroredHorizontally, !t.flippedVertically }));
            break;
        default:
            // Quarter turns exchange the axes, which reflections alone cannot express.
            EXPECT_EQ(reflections, std::nullopt);
        }
    }
    EXPECT_EQ((FrameTransform{ Rotation::rotate180, true, true }).axisReflections(), (AxisReflections{ false, false }));
}

// Where the input pixel (x, y) lands, computed forwards: rotate clockwise,
// then reflect about the output's axes.
Point forwardPixel(const FrameTransform &t, Point in, int64_t width, int64_t height)
{
    Point out;
    switch (t.rotation.value()) {
    case Rotation::none:
        out = in;
        break;
    case Rotation::clockwise90:
        // On a 4x2 picture, input (0, 1) moves to (2 - 1 - 1, 0) = (0, 0).
        out = { height - 1 - in.y, in.x };
        break;
    case Rotation::rotate180:
        out = { width - 1 - in.x, height - 1 - in.y };
        break;
    case Rotation::clockwise270:
        out = { in.y, width - 1 - in.x };
        break;
    }
    // Reflections act after the turn, so they need the output size: 4x2 turned by 90 degrees is 2
    // wide, and mirroring x = 1 gives 2 - 1 - 1 = 0.
    const Size size = t.outputSize(width, height);
    if (t.mirroredHorizontally)
        out.x = size.width - 1 - out.x;
    if (t.flippedVertically)
        out.y = size.height - 1 - out.y;
    return out;
}

TEST(FrameTransformTest, SourcePixelInvertsEveryTransformOnFourByTwo)
{
    // Unequal sides make a mix-up of width and height show up.
    constexpr int64_t width = 4;
    constexpr int64_t height = 2;
    for (const FrameTransform &t : allTransforms()) {
        SCOPED_TRACE(describe(t));
        for (int64_t y = 0; y < height; ++y) {
            for (int64_t x = 0; x < width; ++x) {
                const Point out = forwardPixel(t, { x, y }, width, height);
                EXPECT_EQ(t.sourcePixel(out.x, out.y, width, height), (Point{ x, y }));
            }
        }
    }
}

TEST(FrameTransformTest, SourcePixelExamples)
{
    struct Case {
        FrameTransform transform;
        Point output;
        Point expected;
    };
    // These rows use a 4x2 input. In the last one x = -3 comes from the output's y, and y is 2 - 1
    // - 5 = -4.
    const Case cases[] = {
        { { Rotation::none, false, false }, { 2, 1 }, { 2, 1 } },
        { { Rotation::clockwise90, false, false }, { 0, 0 }, { 0, 1 } },
        { { Rotation::clockwise90, false, false }, { 1, 0 }, { 0, 0 } },
        { { Rotation::clockwise90, true, false }, { 0, 0 }, { 0, 0 } },
        { { Rotation::rotate180, false, false }, { 0, 0 }, { 3, 1 } },
        { { Rotation::clockwise270, false, false }, { 0, 0 }, { 3, 0 } },
        { { Rotation::none, false, true }, { 0, 0 }, { 0, 1 } },
        { { Rotation::none, true, false }, { 0, 1 }, { 3, 1 } },
        // Outside the picture the same formulas apply.
        { { Rotation::none, true, false }, { -1, 0 }, { 4, 0 } },
        { { Rotation::clockwise90, false, false }, { 5, -3 }, { -3, -4 } },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.transform.sourcePixel(c.output.x, c.output.y, 4, 2), c.expected)
            << describe(c.transform) << " at " << c.output.x << "," << c.output.y;
    }
}

TEST(FrameTransformTest, SourcePixelSaturatesAtTheIntegerLimits)
{
    struct Case {
        FrameTransform transform;
        int64_t x, y, width, height;
        Point expected;
    };
    // In the first row int64Max - 1 - int64Min is beyond the type, so x stops at int64Max. In the
    // last row mirror and half turn cancel, so x stays int64Min; clamping after each step would
    // give int64Max - 1 - int64Max = -1.
    const Case cases[] = {
        { { Rotation::none, true, false }, int64Min, 0, int64Max, 1, { int64Max, 0 } },
        { { Rotation::none, false, true }, 0, int64Max, 1, int64Min, { 0, int64Min } },
        { { Rotation::rotate180, true, true }, int64Min, int64Min, int64Max, int64Max, { int64Min, int64Min } },
        { { Rotation::clockwise90, false, false }, int64Min, int64Max, 1, int64Max, { int64Max, int64Max } },
        { { Rotation::clockwise270, false, false }, int64Min, int64Max, int64Min, 1, { int64Min, int64Min } },
        // Exact results that fit are not clamped even when the steps do not fit.
        { { Rotation::rotate180, true, false }, int64Min, 0, int64Max, 1, { int64Min, 0 } },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.transform.sourcePixel(c.x, c.y, c.width, c.height), c.expected) << describe(c.transform);
    }
}

} // namespace
} // namespace tirnelo
