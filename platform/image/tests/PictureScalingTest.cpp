#include "platform/image/JpegEncoder.h"
#include "platform/image/JpegRenderer.h"
#include "platform/image/PictureScaling.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

using Colour = std::array<std::uint8_t, 4>; // B, G, R, A as in memory

constexpr Colour kBlack { 0, 0, 0, 255 };
constexpr Colour kPadding { 0xab, 0xab, 0xab, 0xab };

// BGRA memory with rows padded past the picture, to catch writes beyond a row.
struct PaddedPicture {
    static constexpr int kPaddingPixels = 3;

    PaddedPicture(int width, int height)
        : width(width), height(height), bytes(static_cast<std::size_t>(bytesPerRow()) * height, 0xab)
    {
    }

    std::ptrdiff_t bytesPerRow() const { return (width + kPaddingPixels) * 4; }
    Plane plane() { return { bytes.data(), bytesPerRow(), width, height }; }
    Colour at(int x, int y) const
    {
        const std::uint8_t *pixel = bytes.data() + y * bytesPerRow() + x * 4;
        return { pixel[0], pixel[1], pixel[2], pixel[3] };
    }
    bool paddingIntact() const
    {
        for (int y = 0; y < height; ++y) {
            for (int x = width; x < width + kPaddingPixels; ++x) {
                if (at(x, y) != kPadding)
                    return false;
            }
        }
        return true;
    }

    int width;
    int height;
    std::vector<std::uint8_t> bytes;
};

BgraImage solid(int width, int height, Colour colour)
{
    BgraImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            std::copy(colour.begin(), colour.end(), image.plane().row(y) + x * 4);
    }
    return image;
}

// Four quadrants of clearly different colours.
BgraImage quadrants(int width, int height)
{
    BgraImage image(width, height);
    const Colour colours[4] = { { 0, 0, 230, 255 }, { 0, 230, 0, 255 }, { 230, 0, 0, 255 }, { 230, 230, 230, 255 } };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Colour &colour = colours[(y >= height / 2) * 2 + (x >= width / 2)];
            std::copy(colour.begin(), colour.end(), image.plane().row(y) + x * 4);
        }
    }
    return image;
}

std::vector<std::uint8_t> jpegOf(const BgraImage &image)
{
    JpegEncoder encoder;
    auto jpeg = encoder.encode(image.plane(), 92, JpegSubsampling::s444);
    EXPECT_TRUE(jpeg.ok()) << jpeg.error();
    return jpeg.ok() ? jpeg.value() : std::vector<std::uint8_t> {};
}

bool near(Colour actual, Colour expected, int tolerance = 10)
{
    for (int i = 0; i < 4; ++i) {
        if (std::abs(actual[i] - expected[i]) > tolerance)
            return false;
    }
    return true;
}

// Checks that exactly the pixels outside picture are opaque black and those
// inside show the (solid) picture colour.
void expectFitted(const PaddedPicture &frame, PictureRect picture, Colour colour)
{
    int wrong = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const bool inside = x >= picture.x && x < picture.x + picture.width && y >= picture.y
                && y < picture.y + picture.height;
            const bool ok = inside ? near(frame.at(x, y), colour) : frame.at(x, y) == kBlack;
            if (!ok && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << (inside ? " should show the picture" : " should be black");
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(frame.paddingIntact());
}

TEST(PictureScaling, FittedRectGeometry)
{
    struct Case {
        int sourceWidth, sourceHeight, targetWidth, targetHeight;
        PictureRect expected;
    };
    const Case cases[] = {
        { 1920, 1080, 640, 640, { 0, 140, 640, 360 } }, // letterbox
        { 1080, 1920, 640, 640, { 140, 0, 360, 640 } }, // pillarbox
        { 1920, 1080, 1280, 720, { 0, 0, 1280, 720 } }, // same shape, smaller
        { 320, 180, 1280, 720, { 0, 0, 1280, 720 } },   // same shape, larger
        { 1280, 720, 1000, 1000, { 0, 218, 1000, 563 } }, // 562.5 rounds up, odd row to the bottom bar
        { 10000, 1, 100, 100, { 0, 49, 100, 1 } },      // never thinner than one row
        { 0, 10, 100, 100, {} },
        { 10, 10, 100, -1, {} },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fittedRect(c.sourceWidth, c.sourceHeight, c.targetWidth, c.targetHeight), c.expected)
            << c.sourceWidth << "x" << c.sourceHeight << " into " << c.targetWidth << "x" << c.targetHeight;
    }
}

TEST(PictureScaling, JpegFittedWithBars)
{
    const Colour orange { 40, 120, 230, 255 };
    struct Case {
        int jpegWidth, jpegHeight, frameWidth, frameHeight;
        PictureRect picture;
    };
    const Case cases[] = {
        { 1920, 1080, 640, 640, { 0, 140, 640, 360 } }, // 140 black rows above and below
        { 1080, 1920, 640, 640, { 140, 0, 360, 640 } }, // 140 black columns at each side
        { 1920, 1080, 1280, 720, { 0, 0, 1280, 720 } }, // exact fit, no bars
        { 1920, 1080, 960, 540, { 0, 0, 960, 540 } },   // decoded straight into the frame at half size
        { 200, 100, 640, 480, { 0, 80, 640, 320 } },    // enlarged
    };
    JpegRenderer renderer;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.jpegWidth << "x" << c.jpegHeight << " into " << c.frameWidth << "x"
                                        << c.frameHeight);
        PaddedPicture frame(c.frameWidth, c.frameHeight);
        ASSERT_TRUE(renderer.drawFitted(jpegOf(solid(c.jpegWidth, c.jpegHeight, orange)), frame.plane()).ok());
        expectFitted(frame, c.picture, orange);
    }
}

TEST(PictureScaling, FitWithBarsFromMemory)
{
    const Colour teal { 160, 160, 58, 255 };
    const BgraImage source = solid(90, 30, teal);
    PaddedPicture frame(60, 60);
    ASSERT_TRUE(fitWithBars(source.plane(), frame.plane()).ok());
    expectFitted(frame, { 0, 20, 60, 20 }, teal);
}

TEST(PictureScaling, StretchFillsWholeFrame)
{
    // 1280x720 squeezed into 640x480: every quadrant keeps its corner, no bars.
    const BgraImage source = quadrants(1280, 720);
    for (bool viaJpeg : { false, true }) {
        SCOPED_TRACE(viaJpeg ? "from JPEG" : "from memory");
        PaddedPicture frame(640, 480);
        if (viaJpeg) {
            JpegRenderer renderer;
            ASSERT_TRUE(renderer.drawStretched(jpegOf(source), frame.plane()).ok());
        } else {
            ASSERT_TRUE(stretchFill(source.plane(), frame.plane()).ok());
        }
        EXPECT_TRUE(near(frame.at(0, 0), { 0, 0, 230, 255 }));
        EXPECT_TRUE(near(frame.at(639, 0), { 0, 230, 0, 255 }));
        EXPECT_TRUE(near(frame.at(0, 479), { 230, 0, 0, 255 }));
        EXPECT_TRUE(near(frame.at(639, 479), { 230, 230, 230, 255 }));
        // The quadrant borders land in the middle of the frame.
        EXPECT_TRUE(near(frame.at(318, 237), { 0, 0, 230, 255 }));
        EXPECT_TRUE(near(frame.at(321, 242), { 230, 230, 230, 255 }));
        EXPECT_TRUE(frame.paddingIntact());
    }
}

TEST(PictureScaling, UnusablePlanesAreRefused)
{
    const BgraImage source = solid(8, 8, kBlack);
    PaddedPicture frame(8, 8);
    const ConstPlane noPixels(nullptr, 32, 8, 8);
    const ConstPlane shortRows(source.data(), 16, 8, 8);
    EXPECT_FALSE(stretchFill(noPixels, frame.plane()).ok());
    EXPECT_FALSE(stretchFill(shortRows, frame.plane()).ok());
    EXPECT_FALSE(fitWithBars(source.plane(), Plane(frame.bytes.data(), 44, 0, 8)).ok());

    JpegRenderer renderer;
    const std::vector<std::uint8_t> notJpeg { 1, 2, 3 };
    EXPECT_FALSE(renderer.drawFitted(notJpeg, frame.plane()).ok());
    EXPECT_FALSE(renderer.drawStretched({}, frame.plane()).ok());
}

} // namespace
} // namespace platform
