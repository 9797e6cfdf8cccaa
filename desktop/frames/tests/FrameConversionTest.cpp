#include "FrameTestSupport.h"

#include "halvio/frames/CapturedPicture.h"
#include "halvio/frames/TirneloFrameSink.h"

#include <platform/media/PixelBufferPool.h>

#include <gtest/gtest.h>

#include <cstring>

namespace halvio {
namespace {

struct Bgra {
    std::uint8_t b, g, r, a;
};

Bgra pixelAt(media::PixelBuffer &buffer, int x, int y)
{
    buffer.lock(media::LockFlags::readOnly);
    const std::uint8_t *p = buffer.baseAddress() + y * buffer.bytesPerRow() + 4 * x;
    const Bgra pixel { p[0], p[1], p[2], p[3] };
    buffer.unlock(media::LockFlags::readOnly);
    return pixel;
}

bool isBlack(Bgra p)
{
    return p.b == 0 && p.g == 0 && p.r == 0 && p.a == 255;
}

// Scaling rounds a little, the alpha channel included.
bool isRed(Bgra p)
{
    return p.r > 220 && p.g < 30 && p.b < 30 && p.a > 245;
}

struct LetterboxCase {
    int sourceWidth, sourceHeight;
    int width, height;
    // Where the picture lands; everything else is a black bar.
    int pictureX, pictureY, pictureWidth, pictureHeight;
};

class FrameConversionTest : public ::testing::TestWithParam<LetterboxCase> {
protected:
    void expectLetterboxed(const LetterboxCase &c, const std::shared_ptr<media::PixelBuffer> &buffer);
};

TEST_P(FrameConversionTest, FitsThePictureWholeWithBlackBars)
{
    const LetterboxCase c = GetParam();
    const JpegBytes jpeg = test::solidJpeg(c.sourceWidth, c.sourceHeight, 255, 0, 0);
    auto pool = media::PixelBufferPool::create(media::kPixelFormatBGRA, c.width, c.height);
    platform::JpegRenderer renderer;
    expectLetterboxed(c, TirneloFrameSink::makePixelBuffer(renderer, *jpeg, c.width, c.height, *pool));
}

// Captured pixels take the same place, opaque whatever alpha the painting left.
TEST_P(FrameConversionTest, FitsCapturedPixelsTheSameWayAndMakesThemOpaque)
{
    const LetterboxCase c = GetParam();
    platform::BgraImage pixels(c.sourceWidth, c.sourceHeight);
    for (std::size_t i = 0; i < pixels.byteCount(); i += 4) {
        const std::uint8_t bgrx[4] = {0, 0, 255, 0};
        std::memcpy(pixels.data() + i, bgrx, 4);
    }
    auto pool = media::PixelBufferPool::create(media::kPixelFormatBGRA, c.width, c.height);
    expectLetterboxed(c, TirneloFrameSink::makePixelBuffer(pixels, c.width, c.height, *pool));
}

void FrameConversionTest::expectLetterboxed(const LetterboxCase &c, const std::shared_ptr<media::PixelBuffer> &buffer)
{
    ASSERT_TRUE(buffer);
    ASSERT_EQ(buffer->width(), static_cast<std::uint32_t>(c.width));
    ASSERT_EQ(buffer->height(), static_cast<std::uint32_t>(c.height));
    EXPECT_FALSE(buffer->isLocked());

    // Bars: the outermost rows or columns on both sides of the picture; picture: a margin inside.
    for (int y = 0; y < c.height; y += 7) {
        for (int x = 0; x < c.width; x += 7) {
            const bool inBar = x < c.pictureX || x >= c.pictureX + c.pictureWidth || y < c.pictureY
                || y >= c.pictureY + c.pictureHeight;
            const bool inPicture = x >= c.pictureX + 2 && x < c.pictureX + c.pictureWidth - 2 && y >= c.pictureY + 2
                && y < c.pictureY + c.pictureHeight - 2;
            if (inBar) {
                ASSERT_TRUE(isBlack(pixelAt(*buffer, x, y))) << "bar pixel " << x << "," << y;
            } else if (inPicture) {
                ASSERT_TRUE(isRed(pixelAt(*buffer, x, y))) << "picture pixel " << x << "," << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Letterbox, FrameConversionTest,
                         ::testing::Values(
                             // Wide picture into a square: 140 black rows above and below.
                             LetterboxCase { 1920, 1080, 640, 640, 0, 140, 640, 360 },
                             // Tall picture into a wide frame: bars at the sides.
                             LetterboxCase { 480, 640, 640, 480, 140, 0, 360, 480 },
                             // Small picture enlarged to fill a same-shaped frame.
                             LetterboxCase { 320, 180, 1280, 720, 0, 0, 1280, 720 },
                             // Same size: copied, no scaling.
                             LetterboxCase { 1280, 720, 1280, 720, 0, 0, 1280, 720 },
                             // A column one pixel wide, as a degenerate region gives.
                             LetterboxCase { 6, 4096, 4096, 720, 2047, 0, 1, 720 }));

TEST(FrameConversion, RefusesSizesOutsideTheRangeAndDamagedJpegs)
{
    platform::JpegRenderer renderer;
    const JpegBytes jpeg = test::solidJpeg(640, 480, 0, 255, 0);
    struct Case {
        int width, height;
        bool converts;
    };
    for (const Case c : { Case { 240, 240, true }, Case { 4096, 240, true }, Case { 239, 480, false },
                          Case { 640, 4097, false }, Case { 200, 200, false } }) {
        auto pool = media::PixelBufferPool::create(media::kPixelFormatBGRA, c.width, c.height);
        ASSERT_TRUE(pool);
        EXPECT_EQ(bool(TirneloFrameSink::makePixelBuffer(renderer, *jpeg, c.width, c.height, *pool)), c.converts)
            << c.width << "x" << c.height;
    }

    auto pool = media::PixelBufferPool::create(media::kPixelFormatBGRA, 640, 480);
    const std::vector<std::uint8_t> truncated(jpeg->begin(), jpeg->begin() + jpeg->size() / 2);
    EXPECT_FALSE(TirneloFrameSink::makePixelBuffer(renderer, truncated, 640, 480, *pool));
    const std::vector<std::uint8_t> garbage(4096, 0x5a);
    EXPECT_FALSE(TirneloFrameSink::makePixelBuffer(renderer, garbage, 640, 480, *pool));
    // A failed conversion leaves no buffer taken from the pool.
    EXPECT_EQ(pool->buffersInUse(), 0u);
}

TEST(FrameConversion, CapturedPicturesAreSizedWithinTheMaximumWhateverTheRegion)
{
    struct Case {
        double regionWidth, regionHeight;
        std::int64_t width;
        std::optional<PictureSize> size;
    };
    const Case cases[] = {
        {1280, 720, 1280, PictureSize{1280, 720}},
        {640, 360, 1280, PictureSize{1280, 720}},
        {1280, 720, 5000, PictureSize{4096, 2304}},
        {1, 1, 4096, PictureSize{4096, 4096}},
        // 720 / 1 * 4096 rows would be 11 GB: the height is the maximum, the width follows.
        {360, 1440, 4096, PictureSize{1024, 4096}},
        {1000, 4000, 4096, PictureSize{1024, 4096}},
        // Too tall for both limits: the minimum width holds too, and the picture is stretched.
        {1, 720, 4096, PictureSize{240, 4096}},
        {1, 4096, 4096, PictureSize{240, 4096}},
        {0.001, 720, 240, PictureSize{240, 4096}},
        {17, 400, 240, PictureSize{240, 4096}}, // outputWidth 17, raised to the minimum
        {240, 4096, 240, PictureSize{240, 4096}},
        {240, 4100, 240, PictureSize{240, 4096}},
        // A width below the minimum is the caller's; it is not raised.
        {1, 720, 100, PictureSize{100, 4096}},
        {720, 1, 4096, PictureSize{4096, 6}},
        {0, 720, 1280, std::nullopt},
        {1280, -1, 1280, std::nullopt},
        {1280, 720, 0, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(capturedPictureSize(c.regionWidth, c.regionHeight, c.width), c.size)
            << c.regionWidth << "x" << c.regionHeight << " at " << c.width;
}

} // namespace
} // namespace halvio
