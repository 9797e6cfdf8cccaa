/*
 * Checks JPEG encoding and decoding on small generated pictures: colour round trips, reduced-size
 * decoding, decoding into separate luma and colour planes, and refusal of bad input. Helpers
 * produce valid JPEG bytes, and some then patch the header or the coded data to make damaged ones.
 * Lossy results are compared within tolerances, while sizes, opaque alpha and grey channels are
 * compared exactly. Several tests keep one decoder across many pictures, so state left over from
 * an earlier decode would show up as a failure in a later one.
 */
#include "platform/image/JpegDecoder.h"
#include "platform/image/JpegEncoder.h"
#include "LibraryJpeg.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A smooth gradient, which JPEG keeps close to the original.
BgraImage gradient(int width, int height)
{
    BgraImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t *pixel = image.plane().row(y) + x * 4;
            // Blue follows x and green follows y, so a decoded pixel reveals which position it
            // came from. At x = 80 of 160 the value is 80 * 255 / 160 = 127, which is why the
            // reduction test expects about 128 in the middle.
            pixel[0] = static_cast<std::uint8_t>(x * 255 / width);
            pixel[1] = static_cast<std::uint8_t>(y * 255 / height);
            pixel[2] = 128;
            pixel[3] = 255;
        }
    }
    return image;
}

Bytes encode(const BgraImage &image, int quality = 90, JpegSubsampling subsampling = JpegSubsampling::s420)
{
    JpegEncoder encoder;
    auto jpeg = encoder.encode(image.plane(), quality, subsampling);
    // A failed encode is recorded as a test failure and yields empty bytes, since ASSERT_TRUE
    // cannot be used in a function that returns a value.
    EXPECT_TRUE(jpeg.ok()) << jpeg.error();
    return jpeg.ok() ? jpeg.value() : Bytes {};
}

// Returns the offset of the 0xff byte of the first match. This is a plain byte scan that does not
// step over segments by their lengths. When nothing matches, the test is marked failed and 0 is
// returned, so callers carry on with an offset inside any non-empty JPEG.
std::size_t findMarker(const Bytes &jpeg, std::uint8_t marker)
{
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xff && jpeg[i + 1] == marker)
            return i;
    }
    ADD_FAILURE() << "marker missing";
    return 0;
}

// The frame header's declared size: SOF0 marker, length, precision, height, width.
Bytes withDeclaredSize(Bytes jpeg, int width, int height)
{
    const std::size_t sof = findMarker(jpeg, 0xc0);
    // Two marker bytes, two length bytes and one precision byte put the height at offset 5 and the
    // width at 7, both high byte first. A height of 65000 is 0xfde8 and is stored as 0xfd, 0xe8.
    // Only this by-value copy changes; the picture data still belongs to the original size.
    jpeg[sof + 5] = static_cast<std::uint8_t>(height >> 8);
    jpeg[sof + 6] = static_cast<std::uint8_t>(height);
    jpeg[sof + 7] = static_cast<std::uint8_t>(width >> 8);
    jpeg[sof + 8] = static_cast<std::uint8_t>(width);
    return jpeg;
}

// Entropy-coded data replaced by noise; the headers and the end marker stay.
Bytes withScrambledScan(Bytes jpeg)
{
    const std::size_t sos = findMarker(jpeg, 0xda);
    // The segment length counts its own two bytes but not the marker, hence the extra 2. A scan of
    // three components has length 12, so its coded data starts at sos + 14.
    const std::size_t dataStart = sos + 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3]);
    std::mt19937 noise(7);
    // Stopping two bytes before the end preserves the end marker, so the stream looks complete and
    // only its content is damaged.
    for (std::size_t i = dataStart; i + 2 < jpeg.size(); ++i)
        jpeg[i] = static_cast<std::uint8_t>(noise() % 0xff); // no 0xff, so no stray markers
    return jpeg;
}

// Compresses four-component pixels with TurboJPEG directly, because JpegEncoder is given BGRA
// planes here. The pitch of 0 means tightly packed rows. Starting with a null output pointer makes
// the library allocate the buffer, which is why it is released with tjFree after being copied.
Bytes cmykJpeg()
{
    std::vector<unsigned char> cmyk(32 * 16 * 4, 0x40);
    tjhandle handle = tjInitCompress();
    unsigned char *output = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(handle, cmyk.data(), 32, 0, 16, TJPF_CMYK, &output, &size, TJSAMP_444, 90, 0), 0);
    Bytes jpeg(output, output + size);
    tjFree(output);
    tjDestroy(handle);
    return jpeg;
}

// Largest difference of any single byte, alpha included. The size is taken from a, so b must be at
// least as large; rows are addressed through each plane's own stride, so the strides may differ.
// The bytes are promoted to int before subtracting, so a negative difference does not wrap.
int maxDifference(ConstPlane a, ConstPlane b)
{
    int difference = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width * 4; ++x)
            difference = std::max(difference, std::abs(a.row(y)[x] - b.row(y)[x]));
    }
    return difference;
}

TEST(JpegCoding, RoundTripKeepsSizeAndColours)
{
    const BgraImage original = gradient(96, 64);
    for (JpegDecodeQuality quality : { JpegDecodeQuality::accurate, JpegDecodeQuality::fast }) {
        JpegDecoder decoder({}, quality);
        for (JpegSubsampling subsampling : { JpegSubsampling::s444, JpegSubsampling::s422, JpegSubsampling::s420 }) {
            auto decoded = decoder.decode(encode(original, 95, subsampling));
            ASSERT_TRUE(decoded.ok()) << decoded.error();
            ASSERT_EQ(decoded->width(), 96);
            ASSERT_EQ(decoded->height(), 64);
            // The limit of 12 has to absorb both quantisation at quality 95 and the colour detail
            // lost to subsampling, for either decode quality.
            EXPECT_LE(maxDifference(decoded->plane(), original.plane()), 12);
            EXPECT_EQ(decoded->data()[3], 255) << "alpha is opaque";
        }
    }
}

TEST(JpegCoding, QualityChangesSize)
{
    const BgraImage original = gradient(128, 128);
    EXPECT_LT(encode(original, 20).size(), encode(original, 95).size());
    EXPECT_EQ(jpegQualityForCompressionFactor(0.82), 82);
    EXPECT_EQ(jpegQualityForCompressionFactor(1.0), 100);
    // Factor 0.0 maps to 1 rather than 0, because the encoder refuses quality 0.
    EXPECT_EQ(jpegQualityForCompressionFactor(0.0), 1);
}

TEST(JpegCoding, EncoderRefusesBadArguments)
{
    JpegEncoder encoder;
    const BgraImage image = gradient(8, 8);
    EXPECT_FALSE(encoder.encode(image.plane(), 0).ok());
    EXPECT_FALSE(encoder.encode(image.plane(), 101).ok());
    // Eight BGRA pixels need 32 bytes per row, so a stride of 16 is too short. The null case below
    // uses the correct 32, leaving the pointer as its only defect.
    EXPECT_FALSE(encoder.encode(ConstPlane(image.data(), 16, 8, 8), 80).ok()) << "rows shorter than the width";
    EXPECT_FALSE(encoder.encode(ConstPlane(nullptr, 32, 8, 8), 80).ok());
}

TEST(JpegCoding, GreyPictureDecodesToEqualChannels)
{
    JpegDecoder decoder;
    const Bytes jpeg = encode(gradient(40, 24), 90, JpegSubsampling::grey);
    auto header = decoder.readHeader(jpeg);
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(header->colorSpace, JpegColorSpace::grey);

    auto decoded = decoder.decode(jpeg);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    const std::uint8_t *pixel = decoded->plane().row(20) + 30 * 4;
    // Exact equality is possible because a grey JPEG carries a single component, whose value goes
    // to blue, green and red alike.
    EXPECT_EQ(pixel[0], pixel[1]);
    EXPECT_EQ(pixel[1], pixel[2]);
    EXPECT_EQ(pixel[3], 255);
}

TEST(JpegCoding, DecoderScalesDownWhileDecoding)
{
    JpegDecoder decoder;
    // Both sides divide evenly by 8, so the expected sizes need no rounding: one eighth gives
    // 20x12.
    const BgraImage original = gradient(160, 96);
    const Bytes jpeg = encode(original, 95, JpegSubsampling::s444);
    for (JpegScale scale : { JpegScale::half, JpegScale::quarter, JpegScale::eighth }) {
        // The enumerator's numeric value serves as the divisor, so this test depends on half,
        // quarter and eighth being 2, 4 and 8.
        const int divisor = static_cast<int>(scale);
        auto decoded = decoder.decode(jpeg, scale);
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_EQ(decoded->width(), 160 / divisor);
        EXPECT_EQ(decoded->height(), 96 / divisor);
        // The middle of the reduced picture shows the middle of the original.
        const std::uint8_t *middle = decoded->plane().row(decoded->height() / 2) + decoded->width() / 2 * 4;
        EXPECT_NEAR(middle[0], 128, 12);
        EXPECT_NEAR(middle[1], 128, 12);
    }
}

// Both reduced sides must reach the minimum, and reaching it exactly is enough. 1280x720 at half
// is 640x360, which covers 640x360 but is too low for 640x480, so the latter needs full size.
TEST(JpegCoding, ScaleCoveringPicksTheLargestReductionThatStillCovers)
{
    struct Case {
        int width, height, minWidth, minHeight;
        JpegScale expected;
    };
    // Reduced sides round up: 5113 / 8 is 639.1 and counts as 640, which still covers, while 5111
    // / 8 is 638.9 and counts as 639, which forces the step back to a quarter.
    const Case cases[] = {
        { 1920, 1080, 640, 480, JpegScale::half },
        { 1920, 1080, 1280, 720, JpegScale::full },
        { 1280, 720, 640, 480, JpegScale::full },
        { 1280, 720, 640, 360, JpegScale::half },
        { 4096, 4096, 500, 500, JpegScale::eighth },
        // Sides the divisor does not divide count their last, partial pixel.
        { 1366, 768, 100, 100, JpegScale::quarter },
        { 1001, 1000, 10, 10, JpegScale::eighth },
        { 7001, 7001, 640, 480, JpegScale::eighth }, // 876 x 876
        { 5113, 3833, 640, 480, JpegScale::eighth }, // 640 x 480
        { 5111, 3833, 640, 480, JpegScale::quarter }, // 639 wide at 1/8
    };
    for (const Case &c : cases) {
        EXPECT_EQ(jpegScaleCovering({ c.width, c.height }, c.minWidth, c.minHeight), c.expected)
            << c.width << "x" << c.height << " for " << c.minWidth << "x" << c.minHeight;
    }
}

TEST(JpegCoding, PlanesFollowTheSubsampling)
{
    struct Case {
        const char *name;
        int subsampling;
        // How many luma samples share one colour sample across and down; 4:1:1 has 4 and 1.
        int chromaColumns, chromaRows;
        JpegDecodeQuality quality;
    };
    constexpr auto kFast = JpegDecodeQuality::fast;
    constexpr auto kAccurate = JpegDecodeQuality::accurate;
    const Case cases[] = {
        { "4:4:4", TJSAMP_444, 1, 1, kFast },     { "4:2:2", TJSAMP_422, 2, 1, kFast },
        { "4:2:0", TJSAMP_420, 2, 2, kFast },     { "4:2:0", TJSAMP_420, 2, 2, kAccurate },
        { "4:4:0", TJSAMP_440, 1, 2, kAccurate }, { "4:1:1", TJSAMP_411, 4, 1, kAccurate },
        { "grey", TJSAMP_GRAY, 1, 1, kFast },
    };
    // Orange, at odd sizes once reduced, so colour planes round up. Its
    // JFIF samples: Y 144, Cb 69, Cr 190.
    BgraImage original(74, 42);
    for (int y = 0; y < original.height(); ++y) {
        for (int x = 0; x < original.width(); ++x) {
            const std::uint8_t orange[4] = { 40, 120, 230, 255 };
            std::copy(orange, orange + 4, original.plane().row(y) + x * 4);
        }
    }
    // In plane order Y, Cb, Cr. With red 230, green 120 and blue 40, Y is 0.299 * 230 + 0.587 *
    // 120 + 0.114 * 40, about 143.8, stored as 144.
    const int expected[3] = { 144, 69, 190 };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << (c.quality == kFast ? ", fast" : ", accurate"));
        JpegDecoder decoder({}, c.quality);
        const Bytes jpeg = libraryJpeg(original.plane(), c.subsampling);
        auto header = decoder.readHeader(jpeg);
        ASSERT_TRUE(header.ok()) << header.error();
        // A grey JPEG has only the luma plane, so the other two entries of planes stay empty views
        // and are passed on like that.
        const int planeCount = c.subsampling == TJSAMP_GRAY ? 1 : 3;
        if (planeCount == 3) {
            EXPECT_EQ(header->chromaColumns, c.chromaColumns);
            EXPECT_EQ(header->chromaRows, c.chromaRows);
        }
        for (JpegScale scale : { JpegScale::full, JpegScale::half, JpegScale::quarter }) {
            std::vector<Bytes> memory(3);
            Plane planes[3];
            for (int i = 0; i < planeCount; ++i) {
                // Half of 74x42 is 37x21. With 4:2:0 the luma plane is padded to whole colour
                // samples, 38x22, and each colour plane is 19x11.
                const int width = header->planeWidth(i, scale);
                const int height = header->planeHeight(i, scale);
                // The library's own idea of each plane's size.
                EXPECT_EQ(width, tjPlaneWidth(i, header->scaledWidth(scale), c.subsampling)) << "plane " << i;
                EXPECT_EQ(height, tjPlaneHeight(i, header->scaledHeight(scale), c.subsampling)) << "plane " << i;
                memory[i].assign(static_cast<std::size_t>(width) * height, 0);
                // The stride equals the width, so rows are packed with no slack. The view points
                // into memory[i], which must not be resized while the plane is in use.
                planes[i] = { memory[i].data(), width, width, height };
            }
            ASSERT_TRUE(decoder.decodePlanesInto(jpeg, scale, { planes[0], planes[1], planes[2] }).ok());
            for (int i = 0; i < planeCount; ++i) {
                const Plane &plane = planes[i];
                // The buffers start at zero, far from all three expected values, so the last
                // sample being right shows that decoding reached the final row and column.
                EXPECT_NEAR(plane.row(plane.height - 1)[plane.width - 1], expected[i], 2) << "plane " << i;
                EXPECT_NEAR(plane.row(plane.height / 2)[plane.width / 2], expected[i], 2) << "plane " << i;
            }

            // Only the declared width shrinks by one; stride and memory stay large enough. The
            // call must still fail, because a plane has to match the JPEG's size and not merely
            // have room.
            Plane narrow = planes[0];
            --narrow.width;
            EXPECT_FALSE(decoder.decodePlanesInto(jpeg, scale, { narrow, planes[1], planes[2] }).ok());
        }
    }
    EXPECT_FALSE(JpegDecoder().decodePlanesInto(cmykJpeg(), JpegScale::full, {}).ok());
}

// At full size the fast quality decodes planes with the faster inverse DCT;
// on a detailed picture its samples stay within a few levels of the
// accurate ones, at every reduction.
TEST(JpegCoding, FastPlanesStayCloseToAccurateOnes)
{
    // The loop replaces only red, with a checkerboard of 5x3 pixel cells at 230 and 20. These hard
    // edges do not line up with JPEG's 8x8 blocks, so they produce strong high frequencies, where
    // two inverse DCTs are most likely to differ.
    BgraImage detailed = gradient(320, 192);
    for (int y = 0; y < detailed.height(); ++y) {
        for (int x = 0; x < detailed.width(); ++x)
            detailed.plane().row(y)[x * 4 + 2] = ((x / 5) + (y / 3)) % 2 ? 230 : 20;
    }
    for (int quality : { 82, 95 }) {
        const Bytes jpeg = encode(detailed, quality);
        for (JpegScale scale : { JpegScale::full, JpegScale::half }) {
            SCOPED_TRACE(testing::Message() << "quality " << quality << ", 1/" << static_cast<int>(scale));
            JpegDecoder accurate({}, JpegDecodeQuality::accurate);
            JpegDecoder fast({}, JpegDecodeQuality::fast);
            // Plane sizes depend on the JPEG and the scale, not on the decode quality, so one
            // header sizes the buffers of both decoders.
            const JpegHeader header = accurate.readHeader(jpeg).value();
            std::vector<Bytes> memory[2];
            Plane planes[2][3];
            // Index 0 holds the accurate decoder's planes and index 1 the fast one's.
            for (int d = 0; d < 2; ++d) {
                memory[d].resize(3);
                for (int i = 0; i < 3; ++i) {
                    const int width = header.planeWidth(i, scale);
                    const int height = header.planeHeight(i, scale);
                    memory[d][i].assign(static_cast<std::size_t>(width) * height, 0);
                    planes[d][i] = { memory[d][i].data(), width, width, height };
                }
            }
            ASSERT_TRUE(accurate.decodePlanesInto(jpeg, scale, { planes[0][0], planes[0][1], planes[0][2] }).ok());
            ASSERT_TRUE(fast.decodePlanesInto(jpeg, scale, { planes[1][0], planes[1][1], planes[1][2] }).ok());
            for (int i = 0; i < 3; ++i) {
                int largest = 0;
                long total = 0;
                for (std::size_t k = 0; k < memory[0][i].size(); ++k) {
                    const int difference = std::abs(memory[0][i][k] - memory[1][i][k]);
                    largest = std::max(largest, difference);
                    total += difference;
                }
                // Two limits work together: the maximum catches a few badly wrong samples, while
                // the mean catches a small shift spread over the whole plane that would stay under
                // 8.
                EXPECT_LE(largest, 8) << "plane " << i;
                EXPECT_LE(static_cast<double>(total) / static_cast<double>(memory[0][i].size()), 1.0) << "plane " << i;
            }
        }
    }
}

TEST(JpegCoding, DecodeIntoRefusesMismatchedDestination)
{
    JpegDecoder decoder;
    const Bytes jpeg = encode(gradient(32, 16));
    // Half of 32x16 is 16x8, so this picture has the right width for the reduced decode and is
    // refused for its height alone. It does not match the full size either.
    BgraImage wrong(16, 16);
    EXPECT_FALSE(decoder.decodeInto(jpeg, JpegScale::full, wrong.plane()).ok());
    EXPECT_FALSE(decoder.decodeInto(jpeg, JpegScale::half, wrong.plane()).ok());
    BgraImage right(16, 8);
    EXPECT_TRUE(decoder.decodeInto(jpeg, JpegScale::half, right.plane()).ok());
}

TEST(JpegCoding, BadInputFailsCleanly)
{
    const Bytes valid = encode(gradient(64, 48));
    struct Case {
        const char *name;
        Bytes jpeg;
    };
    // The scrambled and truncated cases matter because libjpeg tends to recover from damaged coded
    // data with a warning and still deliver pixels; the decoder must report these as failures too.
    const Case cases[] = {
        { "empty", {} },
        { "not a JPEG", Bytes { 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd' } },
        { "start marker only", Bytes { 0xff, 0xd8 } },
        { "truncated", Bytes(valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2)) },
        { "truncated in header", Bytes(valid.begin(), valid.begin() + 100) },
        { "scrambled scan", withScrambledScan(valid) },
        { "declares 65000x65000", withDeclaredSize(valid, 65000, 65000) },
        { "declares a side over the limit", withDeclaredSize(valid, 20000, 8) },
        { "declares zero height", withDeclaredSize(valid, 64, 0) },
        { "CMYK", cmykJpeg() },
    };
    // One decoder serves all cases, alternating between bad and valid input.
    JpegDecoder decoder;
    for (const Case &c : cases) {
        auto decoded = decoder.decode(c.jpeg);
        EXPECT_FALSE(decoded.ok()) << c.name;
        EXPECT_FALSE(decoded.error().empty()) << c.name;
        // A failure part-way through must not spoil the next picture.
        EXPECT_TRUE(decoder.decode(valid).ok()) << "after " << c.name;
    }
}

TEST(JpegCoding, AbsurdSizeIsRefusedFromTheHeader)
{
    JpegDecoder decoder;
    // Only the header is read, so the refusal comes before any pixels are decoded. The patched
    // size also has to appear in the message, which shows it was parsed and then rejected.
    auto header = decoder.readHeader(withDeclaredSize(encode(gradient(64, 48)), 60000, 60000));
    ASSERT_FALSE(header.ok());
    EXPECT_NE(header.error().find("60000x60000"), std::string::npos) << header.error();
}

TEST(JpegCoding, LimitsAreParameters)
{
    const Bytes jpeg = encode(gradient(128, 64));
    EXPECT_TRUE(JpegDecoder().decode(jpeg).ok());
    EXPECT_FALSE(JpegDecoder({ .maxSide = 100 }).decode(jpeg).ok());
    // The picture has 128 * 64 = 8192 pixels. A limit of 8191 refuses it and 8192 accepts it, so
    // maxPixels is inclusive. Each designated initializer sets one limit and leaves the others at
    // their defaults.
    EXPECT_FALSE(JpegDecoder({ .maxPixels = 128 * 64 - 1 }).decode(jpeg).ok());
    EXPECT_TRUE(JpegDecoder({ .maxPixels = 128 * 64 }).decode(jpeg).ok());
}

} // namespace
} // namespace platform
