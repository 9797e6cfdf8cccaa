/*
 * Runs the incremental JPEG encoder over short streams of pictures and checks two things after
 * every successful encode: the JPEG decodes to the same pixels as a fresh whole encode, and
 * lastCodedBands() reports the expected number of recoded bands. One encoder lives through a whole
 * stream, because each count depends on the picture encoded before it. Further tests check that
 * refused input leaves that remembered picture usable, and that release() drops it. The pictures
 * are generated noise, so no image files are needed.
 */
#include "platform/image/IncrementalJpegEncoder.h"
#include "platform/image/JpegDecoder.h"
#include "platform/image/JpegEncoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Noise over a gradient: detail in every block, so every band's coded bytes differ.
BgraImage detailed(int width, int height, unsigned seed = 1)
{
    // A fixed seed gives the same noise on every call, so two calls with equal arguments build
    // identical pictures. The stream that repeats detailed(96, 96) and expects 0 coded bands
    // relies on this.
    std::mt19937 noise(seed);
    BgraImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t *pixel = image.plane().row(y) + x * 4;
            // The gradient stays below 200 and the noise below 40, so the sum is at most 238 and
            // never wraps. Blue therefore never reaches 255, which guarantees that changedRows,
            // painting white, really changes each pixel it touches.
            pixel[0] = static_cast<std::uint8_t>(x * 200 / width + noise() % 40);
            pixel[1] = static_cast<std::uint8_t>(y * 200 / height + noise() % 40);
            pixel[2] = static_cast<std::uint8_t>(noise() % 256);
            pixel[3] = 255;
        }
    return image;
}

BgraImage copyOf(const BgraImage &image)
{
    // The copy has its own memory with equal content. Both images have the same dimensions, which
    // is what lets one memcpy of byteCount() bytes carry the whole picture.
    BgraImage copy(image.width(), image.height());
    std::memcpy(copy.data(), image.data(), image.byteCount());
    return copy;
}

// The picture with the pixels of rows first...last (inclusive) at column x turned white.
BgraImage changedRows(const BgraImage &image, int first, int last, int x = 3)
{
    BgraImage changed = copyOf(image);
    for (int y = first; y <= last; ++y)
        std::memset(changed.plane().row(y) + x * 4, 0xff, 4);
    return changed;
}

BgraImage decoded(const Bytes &jpeg)
{
    JpegDecoder decoder;
    auto picture = decoder.decode(jpeg);
    // A function that returns a value cannot use ASSERT_TRUE, so a failed decode is recorded here
    // and an empty image goes back to the caller.
    EXPECT_TRUE(picture.ok()) << picture.error();
    return picture.ok() ? std::move(picture.value()) : BgraImage {};
}

// What a reader gets from the stream's JPEG is exactly what it gets from the whole picture coded at once.
void expectDecodesAsWholeEncode(const Bytes &jpeg, const BgraImage &picture, int quality)
{
    JpegEncoder whole;
    auto reference = whole.encode(picture.plane(), quality);
    ASSERT_TRUE(reference.ok()) << reference.error();
    const BgraImage ours = decoded(jpeg);
    const BgraImage expected = decoded(reference.value());
    // The sizes must match before the memcmp below, which reads ours.byteCount() bytes from both
    // pictures.
    ASSERT_EQ(ours.width(), expected.width());
    ASSERT_EQ(ours.height(), expected.height());
    EXPECT_EQ(std::memcmp(ours.data(), expected.data(), ours.byteCount()), 0);
}

// One picture of a stream; codedBands is the count expected after the pictures before it, not a
// property of the picture alone.
struct Step {
    BgraImage picture;
    int quality;
    int codedBands;
};

struct Stream {
    std::string name;
    std::vector<Step> steps;
};

// The expected counts follow from bands of 16 rows: 80 rows make 5 bands, 101 make 7 and 300 make
// 19. A changed row y belongs to band y / 16, so rows 15 and 16 touch bands 0 and 1. Each count
// compares with the preceding step, so going from a change in row 100 to one in row 0 recodes 2
// bands: the one restored and the one newly changed.
std::vector<Stream> streams()
{
    const BgraImage page = detailed(96, 80); // five bands
    const BgraImage uneven = detailed(50, 101); // seven bands, the last of five rows
    std::vector<Stream> cases;
    // The fold moves the steps into the vector from left to right, keeping their order; an
    // initializer list would have to copy them.
    auto add = [&](std::string name, auto... steps) {
        Stream stream{std::move(name), {}};
        (stream.steps.push_back(std::move(steps)), ...);
        cases.push_back(std::move(stream));
    };
    add("a still picture is coded once", Step{copyOf(page), 82, 5}, Step{copyOf(page), 82, 0},
        Step{copyOf(page), 82, 0});
    add("one changed pixel codes its band only", Step{copyOf(page), 82, 5}, Step{changedRows(page, 40, 40), 82, 1},
        Step{copyOf(page), 82, 1});
    add("a change across a band edge codes both bands", Step{copyOf(page), 82, 5},
        Step{changedRows(page, 15, 16), 82, 2});
    add("the last band of an uneven height, and an uneven width", Step{copyOf(uneven), 82, 7},
        Step{changedRows(uneven, 100, 100, 49), 82, 1}, Step{changedRows(uneven, 0, 0, 49), 82, 2});
    add("a picture of one band", Step{detailed(40, 9), 82, 1}, Step{detailed(40, 9, 2), 82, 1});
    const BgraImage tall = detailed(24, 300); // nineteen bands, a height past one byte
    add("a tall picture", Step{copyOf(tall), 82, 19}, Step{changedRows(tall, 290, 299, 23), 82, 1});
    const BgraImage marked = changedRows(detailed(96, 80, 3), 0, 40); // bands 0 to 2 of five
    add("a picture that changed in most bands is coded whole", Step{copyOf(page), 82, 5},
        Step{detailed(96, 80, 3), 82, 5}, Step{copyOf(marked), 82, 5}, Step{copyOf(marked), 82, 0},
        Step{changedRows(marked, 70, 79), 82, 1});
    add("a new size or quality starts over", Step{copyOf(page), 82, 5}, Step{detailed(96, 96), 82, 6},
        Step{detailed(96, 96), 60, 6}, Step{detailed(96, 96), 60, 0});
    return cases;
}

TEST(IncrementalJpegEncoder, EveryPictureOfAStreamDecodesAsItsWholeEncodeAndOnlyChangedBandsAreCoded)
{
    for (const Stream &stream : streams()) {
        SCOPED_TRACE(stream.name);
        IncrementalJpegEncoder encoder;
        for (std::size_t index = 0; index < stream.steps.size(); ++index) {
            SCOPED_TRACE("picture " + std::to_string(index));
            const Step &step = stream.steps[index];
            // Each picture is handed over in newly allocated memory, so an expected count of 0 can
            // only come from comparing pixels, not from seeing the same pointer again.
            auto jpeg = encoder.encode(std::make_shared<const BgraImage>(copyOf(step.picture)), step.quality);
            ASSERT_TRUE(jpeg.ok()) << jpeg.error();
            EXPECT_EQ(encoder.lastCodedBands(), step.codedBands);
            // The ASSERT lines inside this helper leave only the helper, so the remaining pictures
            // of the stream are still encoded and checked.
            expectDecodesAsWholeEncode(jpeg.value(), step.picture, step.quality);
        }
    }
}

TEST(IncrementalJpegEncoder, RefusesWhatCannotBeEncodedAndKeepsItsStream)
{
    IncrementalJpegEncoder encoder;
    const auto picture = std::make_shared<const BgraImage>(detailed(64, 48));
    ASSERT_TRUE(encoder.encode(picture, 82).ok());

    const struct {
        const char *name;
        std::shared_ptr<const BgraImage> picture;
        int quality;
    } refused[] = {
        {"no picture", nullptr, 82},
        {"a picture without pixels", std::make_shared<const BgraImage>(), 82},
        {"wider than JPEG allows", std::make_shared<const BgraImage>(70000, 1), 82},
        {"quality 0", picture, 0},
        {"quality 101", picture, 101},
    };
    for (const auto &input : refused) {
        SCOPED_TRACE(input.name);
        auto jpeg = encoder.encode(input.picture, input.quality);
        EXPECT_FALSE(jpeg.ok());
        EXPECT_FALSE(jpeg.error().empty());
    }

    auto again = encoder.encode(picture, 82);
    ASSERT_TRUE(again.ok()) << again.error();
    // Zero bands shows that none of the refused calls replaced or dropped the picture encoded at
    // the start.
    EXPECT_EQ(encoder.lastCodedBands(), 0);
    expectDecodesAsWholeEncode(again.value(), *picture, 82);
}

TEST(IncrementalJpegEncoder, ReleaseLetsGoOfThePreviousPictureAndStartsOver)
{
    IncrementalJpegEncoder encoder;
    const auto picture = std::make_shared<const BgraImage>(detailed(96, 80));
    ASSERT_TRUE(encoder.encode(picture, 82).ok());
    // One reference is this test's own and the other is the encoder's.
    EXPECT_EQ(picture.use_count(), 2) << "kept to compare the next picture with";

    encoder.release();
    EXPECT_EQ(picture.use_count(), 1);
    auto again = encoder.encode(picture, 82);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(encoder.lastCodedBands(), 5) << "coded whole";
    expectDecodesAsWholeEncode(again.value(), *picture, 82);
}

} // namespace
} // namespace platform
