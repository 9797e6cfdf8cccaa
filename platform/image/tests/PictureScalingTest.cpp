#include "platform/image/JpegEncoder.h"
#include "platform/image/JpegRenderer.h"
#include "platform/image/PictureScaling.h"
#include "LibraryJpeg.h"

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
// inside show the (solid) picture colour, within tolerance but for alpha.
void expectFitted(const PaddedPicture &frame, PictureRect picture, Colour colour, int tolerance = 10)
{
    int wrong = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const bool inside = x >= picture.x && x < picture.x + picture.width && y >= picture.y
                && y < picture.y + picture.height;
            // Alpha is exact: an opaque picture stays opaque.
            const bool ok = inside ? near(frame.at(x, y), colour, tolerance) && frame.at(x, y)[3] == colour[3]
                                   : frame.at(x, y) == kBlack;
            if (!ok && ++wrong <= 5) {
                const Colour actual = frame.at(x, y);
                ADD_FAILURE() << "pixel " << x << "," << y << (inside ? " should show the picture" : " should be black")
                              << ", is BGRA " << +actual[0] << "," << +actual[1] << "," << +actual[2] << ","
                              << +actual[3];
            }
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

// Every scaling route keeps a solid colour and opaque alpha: the filtered
// BGRA scaling of libyuv once turned white into 253, alpha included.
TEST(PictureScaling, SolidColoursSurviveScaling)
{
    constexpr Colour kWhite { 255, 255, 255, 255 };
    constexpr Colour kOrange { 40, 120, 230, 255 };
    constexpr Colour kGrey { 90, 90, 90, 255 };
    struct Route {
        const char *name;
        int subsampling;
        Colour colour;
        int tolerance;
    };
    // White is coded exactly; only libyuv's box rounding may take 1 off.
    const Route routes[] = {
        { "4:2:0 white", TJSAMP_420, kWhite, 1 }, { "grey white", TJSAMP_GRAY, kWhite, 1 },
        { "4:2:0", TJSAMP_420, kOrange, 2 },      { "4:2:2", TJSAMP_422, kOrange, 2 },
        { "4:4:4", TJSAMP_444, kOrange, 2 },      { "4:4:0", TJSAMP_440, kOrange, 2 },
        { "4:1:1", TJSAMP_411, kOrange, 2 },      { "grey", TJSAMP_GRAY, kGrey, 2 },
    };
    // Larger and smaller than the picture, at odd sizes, shrunk by more than
    // half after the decoder's own reduction, and as wide as the picture's
    // subsampled colour planes.
    struct Frame {
        int width, height;
    };
    const Frame frames[] = { { 50, 70 }, { 131, 41 }, { 17, 9 }, { 40, 7 }, { 48, 70 } };
    JpegRenderer renderer;
    for (const Route &route : routes) {
        const std::vector<std::uint8_t> jpeg = libraryJpeg(solid(96, 64, route.colour).plane(), route.subsampling);
        for (const Frame &size : frames) {
            SCOPED_TRACE(testing::Message() << route.name << " into " << size.width << "x" << size.height);
            PaddedPicture stretched(size.width, size.height);
            ASSERT_TRUE(renderer.drawStretched(jpeg, stretched.plane()).ok());
            expectFitted(stretched, { 0, 0, size.width, size.height }, route.colour, route.tolerance);

            PaddedPicture fitted(size.width, size.height);
            ASSERT_TRUE(renderer.drawFitted(jpeg, fitted.plane()).ok());
            expectFitted(fitted, fittedRect(96, 64, size.width, size.height), route.colour, route.tolerance);
        }
    }

    // From memory the colour comes out unchanged and opaque, whatever alpha
    // the source carries.
    const BgraImage source = solid(37, 23, { 255, 200, 90, 128 });
    for (const Frame &size : frames) {
        SCOPED_TRACE(testing::Message() << "from memory into " << size.width << "x" << size.height);
        PaddedPicture frame(size.width, size.height);
        ASSERT_TRUE(stretchFill(source.plane(), frame.plane()).ok());
        expectFitted(frame, { 0, 0, size.width, size.height }, { 255, 200, 90, 255 }, 1);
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
