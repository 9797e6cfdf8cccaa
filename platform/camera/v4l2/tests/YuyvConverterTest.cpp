// Camera pictures as YUYV: the colours readers decode back, sizes, and the black picture.
#include "platform/camera/v4l2/YuyvConverter.h"
#include "platform/media/FourCC.h"

#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>

#include <cstdlib>

namespace camera::v4l2 {
namespace {

// Channels are ints, so failure messages print them as numbers and not as characters.
struct Rgb {
    int r, g, b;
};

// A picture of one colour in the given pixel format.
std::unique_ptr<media::PixelBuffer> pictureOf(uint32_t pixelFormat, uint32_t width, uint32_t height, Rgb colour)
{
    std::vector<uint8_t> bgra(size_t{width} * height * 4);
    // Blue comes first in memory, which is the byte order libyuv calls ARGB, so the same buffer
    // can feed its conversions below.
    for (size_t i = 0; i < bgra.size(); i += 4) {
        bgra[i] = static_cast<uint8_t>(colour.b);
        bgra[i + 1] = static_cast<uint8_t>(colour.g);
        bgra[i + 2] = static_cast<uint8_t>(colour.r);
        bgra[i + 3] = 255;
    }
    auto picture = media::PixelBuffer::make(pixelFormat, width, height);
    picture->lock(media::LockFlags::readWrite);
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    if (pixelFormat == media::kPixelFormatBGRA) {
        // Copied row by row, because the picture's rows may be longer than width * 4 bytes.
        for (uint32_t row = 0; row < height; ++row)
            std::copy_n(bgra.data() + size_t{row} * width * 4, width * 4,
                        picture->baseAddressOfPlane(0) + size_t{row} * picture->bytesPerRowOfPlane(0));
    } else {
        // Video range through libyuv's BT.601; full range through its JPEG matrix.
        if (pixelFormat == media::kPixelFormat420f) {
            // Holds the three planes before interleaving. A 64x48 picture needs 3072 + 2 * 768 =
            // 4608 bytes of the 6144 allocated.
            std::vector<uint8_t> i420(size_t{width} * height * 2);
            uint8_t* y = i420.data();
            uint8_t* u = y + width * height;
            uint8_t* v = u + ((width + 1) / 2) * ((height + 1) / 2);
            // J420 is the full-range form of I420. The next call only interleaves U and V into
            // plane 1 and leaves the sample values alone.
            libyuv::ARGBToJ420(bgra.data(), w * 4, y, w, u, (w + 1) / 2, v, (w + 1) / 2, w, h);
            libyuv::I420ToNV12(y, w, u, (w + 1) / 2, v, (w + 1) / 2, picture->baseAddressOfPlane(0),
                               static_cast<int>(picture->bytesPerRowOfPlane(0)), picture->baseAddressOfPlane(1),
                               static_cast<int>(picture->bytesPerRowOfPlane(1)), w, h);
        } else {
            libyuv::ARGBToNV12(bgra.data(), w * 4, picture->baseAddressOfPlane(0), static_cast<int>(picture->bytesPerRowOfPlane(0)),
                   picture->baseAddressOfPlane(1), static_cast<int>(picture->bytesPerRowOfPlane(1)), w, h);
        }
    }
    picture->unlock(media::LockFlags::readWrite);
    return picture;
}

// The colour a reader decodes at (x, y) of a YUYV picture, as BT.601 video range.
Rgb decodedAt(const std::vector<uint8_t>& yuyv, const DeviceFormat& format, uint32_t x, uint32_t y)
{
    // Decodes the whole picture and then picks one pixel, so chroma is shared between neighbours
    // just as it would be for a reader.
    std::vector<uint8_t> bgra(size_t{format.width} * format.height * 4);
    libyuv::YUY2ToARGB(yuyv.data(), static_cast<int>(format.bytesPerLine), bgra.data(),
                       static_cast<int>(format.width) * 4, static_cast<int>(format.width),
                       static_cast<int>(format.height));
    const uint8_t* pixel = bgra.data() + (size_t{y} * format.width + x) * 4;
    // Reverses the blue, green, red order in memory.
    return {pixel[2], pixel[1], pixel[0]};
}

// Sends single-colour pictures through each route of the converter. With one colour, scaling and
// shared chroma should not change the result, so a difference points to the range, the matrix or
// the layout.
TEST(YuyvConverterTest, ReadersDecodeTheCameraColourFromEveryPixelFormatAndSize)
{
    const Rgb colours[] = {{200, 40, 120}, {30, 160, 70}, {255, 255, 255}, {0, 0, 0}};
    struct Case {
        const char* name;
        uint32_t pixelFormat;
        uint32_t width, height;
        // The first two same-size cases take the direct routes and the full-range one goes through
        // RGB. The rest are scaled, including 17x9, because the device format is 18 pixels wide.
        DeviceFormat device;
    } cases[] = {
        {"BGRA, same size", media::kPixelFormatBGRA, 64, 48, *deviceFormatOfSize(64, 48, 30, 1)},
        {"video range, same size", media::kPixelFormat420v, 64, 48, *deviceFormatOfSize(64, 48, 30, 1)},
        {"full range, same size", media::kPixelFormat420f, 64, 48, *deviceFormatOfSize(64, 48, 30, 1)},
        {"BGRA to a held smaller size", media::kPixelFormatBGRA, 128, 72, *deviceFormatOfSize(64, 36, 30, 1)},
        {"video range to a held larger size", media::kPixelFormat420v, 32, 24, *deviceFormatOfSize(96, 64, 30, 1)},
        {"odd width", media::kPixelFormatBGRA, 17, 9, *deviceFormatOfSize(18, 9, 30, 1)},
    };
    for (const auto& c : cases) {
        for (const Rgb& colour : colours) {
            auto picture = pictureOf(c.pixelFormat, c.width, c.height, colour);
            // The 0xAA filling decodes to a colour far from all four tested ones, so a sampled
            // pixel that was not written fails the check.
            std::vector<uint8_t> yuyv(c.device.sizeImage, 0xAA);
            // A new converter for each picture starts with empty scratch vectors, so no result can
            // depend on an earlier case.
            YuyvConverter converter;
            ASSERT_TRUE(converter.convert(*picture, c.device, yuyv.data())) << c.name;
            // Samples the first pixel, the centre and the last pixel. For the 18x9 device these
            // are (0,0), (9,4) and (17,8), so a wrong stride or an unfilled edge can show up.
            for (auto [x, y] : {std::pair {0u, 0u}, {c.device.width / 2, c.device.height / 2},
                                {c.device.width - 1, c.device.height - 1}}) {
                Rgb seen = decodedAt(yuyv, c.device, x, y);
                // The three channel differences are summed and may reach 9, which leaves room for
                // rounding in the conversions to YUV and back.
                EXPECT_LE(std::abs(seen.r - colour.r) + std::abs(seen.g - colour.g) + std::abs(seen.b - colour.b), 9)
                    << c.name << " at " << x << "," << y << ": " << seen.r << " " << seen.g << " " << seen.b
                    << " for " << colour.r << " " << colour.g << " " << colour.b;
            }
        }
    }
}

// Compares exact bytes, with no tolerance, because this route should move samples without any
// arithmetic on them. A detour through RGB could change them by rounding.
TEST(YuyvConverterTest, VideoRangeSamplesAreRepackedUnchanged)
{
    auto picture = media::PixelBuffer::make(media::kPixelFormat420v, 4, 2);
    picture->lock(media::LockFlags::readWrite);
    const uint8_t luma[2][4] = {{16, 50, 100, 235}, {20, 60, 110, 230}};
    // Each row is placed by the picture's own stride, which may be more than 4 bytes.
    for (int row = 0; row < 2; ++row)
        std::copy_n(luma[row], 4, picture->baseAddressOfPlane(0) + row * picture->bytesPerRowOfPlane(0));
    // One chroma row serves both luma rows of a 4x2 picture in 4:2:0.
    const uint8_t chroma[4] = {90, 200, 128, 16}; // Cb Cr of the left pair, then of the right pair
    std::copy_n(chroma, 4, picture->baseAddressOfPlane(1));
    picture->unlock(media::LockFlags::readWrite);

    const DeviceFormat device = *deviceFormatOfSize(4, 2, 30, 1);
    std::vector<uint8_t> yuyv(device.sizeImage);
    YuyvConverter converter;
    ASSERT_TRUE(converter.convert(*picture, device, yuyv.data()));
    // Each group is luma, Cb, luma, Cr. The left pair of the first row is 16, 90, 50, 200, and the
    // second row repeats 90 and 200 around its own luma 20 and 60.
    const std::vector<uint8_t> expected = {16, 90, 50, 200, 100, 128, 235, 16, 20, 90, 60, 200, 110, 128, 230, 16};
    EXPECT_EQ(yuyv, expected);
}

TEST(YuyvConverterTest, BlackIsVideoRangeBlack)
{
    const DeviceFormat device = *deviceFormatOfSize(6, 3, 30, 1);
    // Starts from zeros, which match neither 16 nor 128, so any byte fillBlack() leaves out is
    // noticed. For 6x3 it has to write 3 pairs of 4 bytes in each of 3 rows, 36 bytes in all.
    std::vector<uint8_t> yuyv(device.sizeImage, 0);
    YuyvConverter::fillBlack(device, yuyv.data());
    // Steps over two bytes at a time: even offsets hold luma, odd ones hold U or V.
    for (size_t i = 0; i < yuyv.size(); i += 2) {
        EXPECT_EQ(yuyv[i], 16) << i;
        EXPECT_EQ(yuyv[i + 1], 128) << i;
    }
}

} // namespace
} // namespace camera::v4l2
