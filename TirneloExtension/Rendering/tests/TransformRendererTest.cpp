/*
 * Compares rendered pictures with FrameTransform's own arithmetic: for packed values 0 to 15 and
 * several sizes, each output element must equal the input element that sourcePixel names.
 * TestPlane provides patterned inputs and blank outputs, and expectTransformed checks both the
 * picture and the row padding. passesThrough states which transforms must be refused without
 * asking planeOperation, so the two can be held against each other. The last test covers formats
 * and planes that must be refused.
 */
#include "TirneloExtension/Rendering/TransformRenderer.h"

#include "FourCharCode.h"

#include <gtest/gtest.h>

#include <vector>

namespace tirnelo {
namespace {

// Initial value of every byte in a TestPlane, so it stays in the padding and in outputs that were
// not rendered.
constexpr std::uint8_t kUntouched = 0xee;

// A plane of elementBytes-byte elements whose every byte differs from its
// neighbours', with padding past each row that rendering must not touch.
struct TestPlane {
    // Odd on purpose of the check: the stride is then no whole number of BGRA pixels or, for
    // chroma, of pairs. One BGRA pixel makes a 9-byte row.
    static constexpr int kPaddingBytes = 5;

    TestPlane(int width, int height, int elementBytes, bool fill)
        : width(width)
        , height(height)
        , elementBytes(elementBytes)
        , bytesPerRow(width * elementBytes + kPaddingBytes)
        , memory(bytesPerRow * height, kUntouched)
    {
        // With fill false the loop never runs and the whole plane keeps kUntouched.
        for (int y = 0; fill && y < height; ++y) {
            // Steps of 7 along a row and 31 between rows, wrapping at 256: row 1, byte 2 holds 31
            // + 14 + 1 = 46. Swapped bytes within an element therefore show up too.
            for (int i = 0; i < width * elementBytes; ++i)
                memory[y * bytesPerRow + i] = static_cast<std::uint8_t>(y * 31 + i * 7 + 1);
        }
    }

    platform::Plane plane() { return { memory.data(), bytesPerRow, width, height }; }
    // Chosen for const planes, so inputs declared const can be passed only as sources.
    platform::ConstPlane plane() const { return { memory.data(), bytesPerRow, width, height }; }
    const std::uint8_t *element(std::int64_t x, std::int64_t y) const
    {
        return memory.data() + y * bytesPerRow + x * elementBytes;
    }

    int width;
    int height;
    int elementBytes;
    // Must stay declared before memory, whose size is computed from it during construction.
    std::ptrdiff_t bytesPerRow;
    std::vector<std::uint8_t> memory;
};

// Every output element must be the input element that the transform's own
// arithmetic (sourcePixel) names, bytes in their order; padding untouched.
void expectTransformed(const FrameTransform &transform, const TestPlane &input, const TestPlane &output)
{
    int wrong = 0;
    for (int y = 0; y < output.height; ++y) {
        for (int x = 0; x < output.width; ++x) {
            // Maps backwards, from an output position to the input it is read from: mirroring a
            // row of 5 makes output 0 read input 4.
            const Point from = transform.sourcePixel(x, y, input.width, input.height);
            for (int b = 0; b < output.elementBytes; ++b) {
                // wrong goes up only on a mismatch. All are counted, but only the first three are
                // printed.
                if (output.element(x, y)[b] != input.element(from.x, from.y)[b] && ++wrong <= 3)
                    ADD_FAILURE() << "element " << x << "," << y << " byte " << b;
            }
        }
        // Padding errors add to the count without a message of their own; the final check on wrong
        // reports them.
        for (std::ptrdiff_t i = output.width * output.elementBytes; i < output.bytesPerRow; ++i)
            wrong += output.memory[y * output.bytesPerRow + i] != kUntouched;
    }
    EXPECT_EQ(wrong, 0);
}

bool passesThrough(const FrameTransform &transform)
{
    // Quarter turns cannot be made from reflections, and 0 and 14 are the remaining packed values
    // whose reflections cancel out.
    return transform.rotation.swapsDimensions() || transform.packed() == 0 || transform.packed() == 14;
}

TEST(TransformRenderer, OperationForEveryPackedTransform)
{
    for (std::int32_t packed = 0; packed < 16; ++packed) {
        const FrameTransform transform = FrameTransform::fromPacked(packed);
        const std::optional<PlaneOperation> operation = planeOperation(transform);
        // Compares only whether there is an operation; the expectations after the loop pin down
        // which one.
        EXPECT_EQ(!operation, passesThrough(transform)) << "packed " << packed;
    }
    EXPECT_EQ(planeOperation({ Rotation::none, true, false }), PlaneOperation::mirror);
    EXPECT_EQ(planeOperation({ Rotation::none, false, true }), PlaneOperation::flip);
    EXPECT_EQ(planeOperation({ Rotation::rotate180, false, false }), PlaneOperation::halfTurn);
    // The half turn reflects both axes and the mirror undoes the horizontal one, leaving a flip.
    EXPECT_EQ(planeOperation({ Rotation::rotate180, true, false }), PlaneOperation::flip);
}

struct PictureSize {
    int width, height;
};

// Small odd sizes, and ones wide enough for the libraries' vector paths
// plus a remainder.
constexpr PictureSize kSizes[] = { { 1, 1 }, { 5, 3 }, { 6, 4 }, { 37, 5 }, { 70, 6 } };

TEST(TransformRenderer, BgraMatchesTransformArithmetic)
{
    for (const PictureSize &size : kSizes) {
        const TestPlane input(size.width, size.height, 4, true);
        for (std::int32_t packed = 0; packed < 16; ++packed) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " packed " << packed);
            const FrameTransform transform = FrameTransform::fromPacked(packed);
            TestPlane output(size.width, size.height, 4, false);
            // Only the first plane is given. The second stays default-constructed, which must not
            // matter for BGRA.
            const bool rendered = renderTransform(transform, { fourCharCode("BGRA"), { input.plane() } },
                                                  { fourCharCode("BGRA"), { output.plane() } });
            // Ties the result to the transform: false for exactly those that pass through, when
            // the output must also remain blank.
            EXPECT_EQ(rendered, !passesThrough(transform));
            if (rendered)
                expectTransformed(transform, input, output);
            else
                EXPECT_EQ(output.memory, TestPlane(size.width, size.height, 4, false).memory) << "nothing written";
        }
    }
}

TEST(TransformRenderer, Nv12KeepsCbCrPairs)
{
    for (const std::uint32_t pixelFormat : { fourCharCode("420v"), fourCharCode("420f") }) {
        for (const PictureSize &size : kSizes) {
            // Rounded up so that odd sizes keep their last column and row: 5x3 luma has 3x2 chroma
            // pairs.
            const int chromaWidth = (size.width + 1) / 2;
            const int chromaHeight = (size.height + 1) / 2;
            const TestPlane luma(size.width, size.height, 1, true);
            // Two-byte elements make expectTransformed look for whole pairs and compare both bytes
            // in order, so Cb and Cr changing places would fail.
            const TestPlane chroma(chromaWidth, chromaHeight, 2, true);
            for (std::int32_t packed = 0; packed < 16; ++packed) {
                const FrameTransform transform = FrameTransform::fromPacked(packed);
                // Refusal of these transforms is covered by the BGRA test.
                if (passesThrough(transform))
                    continue;
                SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " packed " << packed);
                TestPlane outLuma(size.width, size.height, 1, false);
                TestPlane outChroma(chromaWidth, chromaHeight, 2, false);
                // Fatal, because comparing planes that were never rendered would only add
                // misleading failures.
                ASSERT_TRUE(renderTransform(transform, { pixelFormat, { luma.plane(), chroma.plane() } },
                                            { pixelFormat, { outLuma.plane(), outChroma.plane() } }));
                expectTransformed(transform, luma, outLuma);
                // The chroma grid moves the same way; each pair stays Cb then Cr.
                expectTransformed(transform, chroma, outChroma);
            }
        }
    }
}

TEST(TransformRenderer, RefusesWhatItCannotRender)
{
    // An operation that can be rendered, so the refusals below come from the formats or planes and
    // not from the transform.
    const FrameTransform mirror { Rotation::none, true, false };
    const TestPlane input(8, 4, 4, true);
    TestPlane output(8, 4, 4, false);
    TestPlane narrower(7, 4, 4, false);
    const TestPlane luma(8, 4, 1, true);
    const TestPlane chroma(4, 2, 2, true);
    TestPlane outLuma(8, 4, 1, false);
    TestPlane shortChroma(4, 1, 2, false);

    EXPECT_FALSE(renderTransform(mirror, { fourCharCode("yuvs"), { input.plane() } },
                                 { fourCharCode("yuvs"), { output.plane() } }))
        << "other pixel formats pass through";
    // Differing codes are refused before any plane is looked at.
    EXPECT_FALSE(renderTransform(mirror, { fourCharCode("BGRA"), { input.plane() } },
                                 { fourCharCode("420v"), { output.plane() } }));
    EXPECT_FALSE(renderBgra(PlaneOperation::mirror, input.plane(), narrower.plane()));
    // The stride of 32 fits 8 BGRA pixels, so the null pointer is the only thing wrong with this
    // source.
    EXPECT_FALSE(renderBgra(PlaneOperation::flip, platform::ConstPlane(nullptr, 32, 8, 4), output.plane()));
    // The luma planes match and could be rendered; only the chroma heights, 2 and 1, differ. This
    // shows that chroma is checked before luma is written.
    EXPECT_FALSE(renderNv12(PlaneOperation::halfTurn, luma.plane(), chroma.plane(), outLuma.plane(),
                            shortChroma.plane()));
    EXPECT_EQ(outLuma.memory, TestPlane(8, 4, 1, false).memory) << "luma untouched when chroma cannot be rendered";
    // Covers the three refused calls that were given output as their destination.
    EXPECT_EQ(output.memory, TestPlane(8, 4, 4, false).memory);
}

} // namespace
} // namespace tirnelo
