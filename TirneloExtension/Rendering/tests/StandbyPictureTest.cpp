/*
 * Checks the standby picture byte by byte against colours written out here, so that a changed
 * value in the drawing code is noticed. The tests draw into vectors and pass ranges of them to
 * expectBgraRows or expectBytes, which report the first wrong byte and stop. Expected bands come
 * from row * 8 / height, not from the band edges the drawing code works out. Guard bytes after the
 * last row reveal writes beyond the plane.
 */
#include "TirneloExtension/Rendering/StandbyPicture.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace tirnelo {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

// Memory order B, G, R, A, and the NV12 luma of each band.
constexpr Pixel kBandPixels[8] = { { 36, 30, 30, 255 },  { 140, 94, 46, 255 }, { 160, 160, 58, 255 },
                                   { 75, 191, 106, 255 }, { 65, 179, 224, 255 }, { 54, 92, 207, 255 },
                                   { 92, 64, 160, 255 },  { 36, 30, 30, 255 } };
constexpr std::uint8_t kBandLuma[8] = { 32, 64, 96, 128, 160, 192, 224, 32 };

// Checks every byte of rows [top, bottom) against the band's pixel, repeated
// from the start of the row through the padding.
void expectBgraRows(const std::vector<std::uint8_t> &memory, std::ptrdiff_t bytesPerRow, int top, int bottom,
                    const Pixel &pixel)
{
    // The pattern restarts with i at each row. With a stride of 23, bytes 20 to 22 must be the B,
    // G and R of a pixel cut short.
    for (int y = top; y < bottom; ++y) {
        for (std::ptrdiff_t i = 0; i < bytesPerRow; ++i) {
            if (memory[y * bytesPerRow + i] != pixel[i % 4]) {
                ADD_FAILURE() << "row " << y << " byte " << i;
                // One report is enough; a wholly wrong picture would otherwise produce a failure
                // for every byte.
                return;
            }
        }
    }
}

void expectBytes(const std::vector<std::uint8_t> &memory, std::ptrdiff_t from, std::ptrdiff_t to, std::uint8_t value)
{
    for (std::ptrdiff_t i = from; i < to; ++i) {
        if (memory[i] != value) {
            ADD_FAILURE() << "byte " << i << " is " << int(memory[i]) << ", not " << int(value);
            return;
        }
    }
}

TEST(StandbyPicture, Bgra1280x720BandsOf90Rows)
{
    const std::ptrdiff_t bytesPerRow = 1280 * 4;
    // No band pixel contains a zero byte, so a row left undrawn fails the checks.
    std::vector<std::uint8_t> memory(bytesPerRow * 720, 0);
    drawStandbyBgra({ memory.data(), bytesPerRow, 1280, 720 });
    expectBgraRows(memory, bytesPerRow, 0, 90, { 36, 30, 30, 255 });
    expectBgraRows(memory, bytesPerRow, 90, 180, { 140, 94, 46, 255 });
    // Bands 2 to 6 use the table; the first two and the last are spelled out as literals.
    for (int band = 2; band < 7; ++band)
        expectBgraRows(memory, bytesPerRow, band * 90, band * 90 + 90, kBandPixels[band]);
    expectBgraRows(memory, bytesPerRow, 630, 720, { 36, 30, 30, 255 });
}

TEST(StandbyPicture, BgraBandsFollowRowTimesEightOverHeight)
{
    struct Case {
        int width, height;
        std::ptrdiff_t bytesPerRow;
    };
    // With 10 rows, bands 0 and 4 get two rows and the others one. With 3 rows, only bands 0, 2
    // and 5 appear, and the drawing must skip the empty ones.
    const Case cases[] = {
        { 1920, 1080, 1920 * 4 },   // 135 rows a band
        { 1280, 720, 1280 * 4 + 64 }, // padded rows are filled too
        { 5, 10, 5 * 4 + 3 },       // uneven bands; a stride ending in part of a pixel
        { 3, 3, 12 },               // fewer rows than bands
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " stride " << c.bytesPerRow);
        // The 8 extra bytes are the guard. 0xee occurs in no band pixel, so it also exposes
        // undrawn bytes inside the plane.
        std::vector<std::uint8_t> memory(c.bytesPerRow * c.height + 8, 0xee);
        drawStandbyBgra({ memory.data(), c.bytesPerRow, c.width, c.height });
        for (int y = 0; y < c.height; ++y)
            expectBgraRows(memory, c.bytesPerRow, y, y + 1, kBandPixels[y * 8 / c.height]);
        expectBytes(memory, c.bytesPerRow * c.height, static_cast<std::ptrdiff_t>(memory.size()), 0xee);
    }
}

TEST(StandbyPicture, Nv12GreyRampWithNeutralChroma)
{
    struct Case {
        int width, height;
        std::ptrdiff_t lumaBytesPerRow, chromaBytesPerRow;
    };
    // In the last case 3 chroma pairs take 6 bytes of a 9-byte row, so the fill has to cover 3
    // bytes of padding and an odd stride.
    const Case cases[] = {
        { 1280, 720, 1280, 1280 },
        { 1920, 1080, 1984, 1984 }, // padded rows
        { 6, 10, 7, 9 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        // Rounded up, as an odd height would still need a chroma row for its last luma row; 10
        // rows give 5.
        const int chromaHeight = (c.height + 1) / 2;
        std::vector<std::uint8_t> luma(c.lumaBytesPerRow * c.height + 8, 0xee);
        std::vector<std::uint8_t> chroma(c.chromaBytesPerRow * chromaHeight + 8, 0xee);
        drawStandbyNv12({ luma.data(), c.lumaBytesPerRow, c.width, c.height },
                        { chroma.data(), c.chromaBytesPerRow, (c.width + 1) / 2, chromaHeight });
        for (int y = 0; y < c.height; ++y)
            expectBytes(luma, y * c.lumaBytesPerRow, (y + 1) * c.lumaBytesPerRow, kBandLuma[y * 8 / c.height]);
        expectBytes(luma, c.lumaBytesPerRow * c.height, static_cast<std::ptrdiff_t>(luma.size()), 0xee);
        expectBytes(chroma, 0, c.chromaBytesPerRow * chromaHeight, 128);
        expectBytes(chroma, c.chromaBytesPerRow * chromaHeight, static_cast<std::ptrdiff_t>(chroma.size()), 0xee);
    }

    // The 1280x720 rows named for this picture.
    std::vector<std::uint8_t> luma(1280 * 720);
    std::vector<std::uint8_t> chroma(1280 * 360);
    drawStandbyNv12({ luma.data(), 1280, 1280, 720 }, { chroma.data(), 1280, 640, 360 });
    // Row 540 starts band 540 * 8 / 720 = 6, with luma 224, and row 630 starts band 7, which
    // returns to 32.
    expectBytes(luma, 0, 90 * 1280, 32);
    expectBytes(luma, 540 * 1280, 630 * 1280, 224);
    expectBytes(luma, 630 * 1280, 720 * 1280, 32);
}

TEST(StandbyPicture, PlaneWithoutMemoryIsLeftAlone)
{
    // The two NV12 planes are handled independently: a null luma plane must not stop the chroma
    // fill, nor a null chroma plane the luma fill.
    std::vector<std::uint8_t> chroma(8 * 2, 0xee);
    drawStandbyBgra({ nullptr, 32, 8, 4 });
    drawStandbyNv12({ nullptr, 8, 8, 4 }, { chroma.data(), 8, 4, 2 });
    expectBytes(chroma, 0, 16, 128);
    std::vector<std::uint8_t> luma(8 * 4, 0xee);
    drawStandbyNv12({ luma.data(), 8, 8, 4 }, { nullptr, 8, 4, 2 });
    // Row 0 of 4 is in band 0, so its 8 bytes become 32.
    expectBytes(luma, 0, 8, 32);
}

} // namespace
} // namespace tirnelo
