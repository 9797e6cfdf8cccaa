/*
 * Checks camera formats and the catalogs built from them. The four shared format constants serve
 * both as inputs and as expected values, and the standard catalog has to list exactly these four
 * in this order. Larger sets of cases sit in tables that a loop walks, so a new case is one more
 * row. The extreme 64-bit values are there to catch overflow in labels, size checks and index
 * handling.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "FormatCatalog.h"

namespace tirnelo {
namespace {

using Pixel = CameraFormat::PixelFormat;
constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t int64Min = std::numeric_limits<int64_t>::min();

const CameraFormat hd720Bgra(1280, 720, Pixel::bgra, 30);
const CameraFormat hd720Nv12(1280, 720, Pixel::nv12, 30);
const CameraFormat hd1080Bgra(1920, 1080, Pixel::bgra, 30);
const CameraFormat hd1080Nv12(1920, 1080, Pixel::nv12, 30);

TEST(PixelFormatTest, NamesAndPlatformCodes)
{
    EXPECT_EQ(Pixel(Pixel::bgra).name(), "BGRA");
    EXPECT_EQ(Pixel(Pixel::nv12).name(), "NV12");
    EXPECT_EQ(Pixel(Pixel::bgra).fourCharCode(), 0x42475241u);
    // The NV12 code spells 420v, not the format's name: 0x34, 0x32, 0x30 and 0x76 are the
    // characters 4, 2, 0 and v. The BGRA code does spell its name, with the first character in the
    // highest byte.
    EXPECT_EQ(Pixel(Pixel::nv12).fourCharCode(), 0x34323076u);
    EXPECT_EQ(fourCharCode("dev#"), 0x64657623u);
}

TEST(CameraFormatTest, Labels)
{
    // Labels print the stored numbers as they are, so a format with a negative width or rate still
    // has one.
    const std::pair<CameraFormat, const char *> cases[] = {
        { hd720Bgra, "1280x720 BGRA 30fps" },
        { hd1080Nv12, "1920x1080 NV12 30fps" },
        { CameraFormat(-1, 5, Pixel::bgra, 0), "-1x5 BGRA 0fps" },
        { CameraFormat(int64Min, int64Max, Pixel::nv12, -30),
          "-9223372036854775808x9223372036854775807 NV12 -30fps" },
    };
    for (const auto &[format, label] : cases)
        EXPECT_EQ(format.label(), label);
}

TEST(CameraFormatTest, ValidPixelDimensions)
{
    struct Case {
        int64_t width;
        int64_t height;
        bool bgraValid;
        bool nv12Valid;
    };
    // BGRA needs only positive sides here, while NV12 also needs both to be even: 1281 or 721
    // fails, and so does int64Max, which is odd.
    const Case cases[] = {
        { 1280, 720, true, true },
        { 1281, 720, true, false },
        { 1280, 721, true, false },
        { 0, 720, false, false },
        { -2, 720, false, false },
        { 720, 0, false, false },
        { 2, 2, true, true },
        { 1, 1, true, false },
        { int64Max, int64Max, true, false },
        { int64Min, 2, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(CameraFormat(c.width, c.height, Pixel::bgra, 30).hasValidPixelDimensions(), c.bgraValid);
        EXPECT_EQ(CameraFormat(c.width, c.height, Pixel::nv12, 30).hasValidPixelDimensions(), c.nv12Valid);
    }
}

TEST(CameraFormatTest, EqualityComparesEveryField)
{
    EXPECT_EQ(hd720Bgra, CameraFormat(1280, 720, Pixel::bgra, 30));
    // Each entry differs from hd720Bgra in exactly one field, so a comparison that skipped a field
    // would fail here.
    const CameraFormat differing[] = {
        CameraFormat(1281, 720, Pixel::bgra, 30),
        CameraFormat(1280, 721, Pixel::bgra, 30),
        CameraFormat(1280, 720, Pixel::nv12, 30),
        CameraFormat(1280, 720, Pixel::bgra, 60),
    };
    for (const CameraFormat &format : differing)
        EXPECT_NE(hd720Bgra, format) << format.label();
}

TEST(FormatCatalogTest, StandardCatalog)
{
    const FormatCatalog &catalog = FormatCatalog::standard();
    // Comparing addresses shows that repeated calls return the same object, not an equal copy.
    EXPECT_EQ(&catalog, &FormatCatalog::standard());
    EXPECT_EQ(catalog.formats(), (std::vector{ hd720Bgra, hd720Nv12, hd1080Bgra, hd1080Nv12 }));
    EXPECT_EQ(catalog.defaultFormat(), hd720Bgra);
    EXPECT_EQ(catalog.defaultFormat().label(), "1280x720 BGRA 30fps");
}

TEST(FormatCatalogTest, IndicesAreSafeAtTheLimits)
{
    struct Case {
        int64_t index;
        std::optional<CameraFormat> format;
        int64_t resolved;
    };
    // Index 4 is the first past the four standard formats. Out-of-range indices yield no format
    // but resolve to 0, the default format's position.
    const Case cases[] = {
        { 0, hd720Bgra, 0 },
        { 2, hd1080Bgra, 2 },
        { 3, hd1080Nv12, 3 },
        { 4, std::nullopt, 0 },
        { -1, std::nullopt, 0 },
        { int64Max, std::nullopt, 0 },
        { int64Min, std::nullopt, 0 },
    };
    const FormatCatalog &catalog = FormatCatalog::standard();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(catalog.formatAt(c.index), c.format);
        EXPECT_EQ(catalog.resolvedIndex(c.index), c.resolved);
    }
}

TEST(FormatCatalogTest, FirstIndexOf)
{
    const FormatCatalog &standard = FormatCatalog::standard();
    EXPECT_EQ(standard.firstIndexOf(hd720Nv12), 1);
    EXPECT_EQ(standard.firstIndexOf(CameraFormat(1280, 720, Pixel::bgra, 60)), std::nullopt);

    // The repeated format sits at 1 and 2; the catalog keeps both entries and the search reports
    // the lower index.
    const FormatCatalog duplicates({ hd1080Nv12, hd720Bgra, hd720Bgra });
    EXPECT_EQ(duplicates.formats().size(), 3u);
    EXPECT_EQ(duplicates.firstIndexOf(hd720Bgra), 1);
}

TEST(FormatCatalogTest, EqualityIsOrderSensitive)
{
    const FormatCatalog catalog({ hd720Bgra, hd720Nv12 });
    EXPECT_EQ(catalog, FormatCatalog({ hd720Bgra, hd720Nv12 }));
    EXPECT_NE(catalog, FormatCatalog({ hd720Nv12, hd720Bgra }));
    EXPECT_NE(catalog, FormatCatalog({ hd720Bgra }));
    EXPECT_NE(catalog, FormatCatalog({ hd720Bgra, hd720Nv12, hd720Nv12 }));
}

TEST(FormatCatalogTest, MovedFromCatalogKeepsItsFormats)
{
    FormatCatalog source({ hd720Bgra });
    // A move that emptied the source would leave defaultFormat without an element to return, so
    // the source must keep its list.
    const FormatCatalog moved = std::move(source);
    EXPECT_EQ(moved.defaultFormat(), hd720Bgra);
    EXPECT_EQ(source.defaultFormat(), hd720Bgra); // NOLINT(bugprone-use-after-move)
}

TEST(FormatCatalogDeathTest, EmptyCatalogStopsTheProcess)
{
    // The constructor runs in a child process, which must die with a matching message on stderr.
    EXPECT_DEATH(FormatCatalog(std::vector<CameraFormat>()), "FormatCatalog: a catalog needs at least one format");
}

} // namespace
} // namespace tirnelo
