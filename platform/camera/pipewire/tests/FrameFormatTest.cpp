// Formats offered to PipeWire, the packed frame layout and frame copies, and
// node names.
#include "platform/camera/pipewire/NodeName.h"
#include "platform/camera/pipewire/FrameCopy.h"
#include "platform/camera/pipewire/VideoFormat.h"
#include "platform/media/FourCC.h"

#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <spa/param/param.h>
#include <spa/pod/builder.h>

#include <array>

namespace camera::pipewire {
namespace {

using hardware::FormatDescriptionRecord;
using hardware::TimeRecord;
using media::kPixelFormat420f;
using media::kPixelFormat420v;
using media::kPixelFormatBGRA;

// Each row gives a stream's format record and active frame duration, and what publishedFormat()
// must make of them. A valid frame duration wins over the format's own durations: 1/30 gives 30
// fps although the format allows 1/60. Without one, the shorter of 1/25 and 1/5 sets the rate, 25
// fps. A duration of 2002/60000 is turned over and reduced by 2 to 30000/1001.
TEST(PipeWireFormatTest, TakesRateFromFrameDurationAndRejectsWhatCannotBeOffered)
{
    // All fields zero, so it stands for a duration that is not set; the real durations in the
    // table have 1 as their last field.
    const TimeRecord none {};
    struct Case {
        const char* name;
        FormatDescriptionRecord record;
        TimeRecord frameDuration;
        std::optional<PublishedFormat> expected;
    } cases[] = {
        {"frame duration", {kPixelFormatBGRA, 320, 240, 0, {1, 60, 1}, {1, 60, 1}}, {1, 30, 1},
         PublishedFormat {kPixelFormatBGRA, 320, 240, 30, 1}},
        {"reduced NTSC rate", {kPixelFormat420v, 1280, 720, 0, none, none}, {2002, 60000, 1},
         PublishedFormat {kPixelFormat420v, 1280, 720, 30000, 1001}},
        {"shortest format duration", {kPixelFormat420f, 640, 480, 0, {1, 25, 1}, {1, 5, 1}}, none,
         PublishedFormat {kPixelFormat420f, 640, 480, 25, 1}},
        {"no rate at all", {kPixelFormatBGRA, 16, 16, 0, none, none}, {0, 30, 1},
         PublishedFormat {kPixelFormatBGRA, 16, 16, 0, 1}},
        {"unsupported pixel format", {media::fourCC("yuvs"), 320, 240, 0, none, none}, {1, 30, 1}, std::nullopt},
        {"empty size", {kPixelFormatBGRA, 0, 240, 0, none, none}, {1, 30, 1}, std::nullopt},
        {"negative size", {kPixelFormatBGRA, 320, -2, 0, none, none}, {1, 30, 1}, std::nullopt},
        {"oversized", {kPixelFormatBGRA, 100000, 240, 0, none, none}, {1, 30, 1}, std::nullopt},
    };
    // Optionals are compared whole, so a rejected stream must give nothing at all, while a missing
    // rate still gives a format with the rate 0/1.
    for (const auto& c : cases)
        EXPECT_EQ(publishedFormat(c.record, c.frameDuration), c.expected) << c.name;
}

// Consumers that get no plane offsets with a buffer assume GStreamer's
// default layout; the packed layout must be exactly that.
TEST(PipeWireLayoutTest, MatchesTheDefaultLayoutConsumersAssume)
{
    // The odd sizes test the rounding. NV12 at 1 x 1 has a stride of 4 and 2 luma rows, so chroma
    // starts at 8 and the size is 12. At 1918 x 1081 the stride is 1920 and chroma starts after
    // 1082 rows.
    struct Case {
        uint32_t pixelFormat;
        GstVideoFormat gstFormat;
        uint32_t width, height;
    } cases[] = {
        {kPixelFormatBGRA, GST_VIDEO_FORMAT_BGRA, 320, 240}, {kPixelFormatBGRA, GST_VIDEO_FORMAT_BGRA, 3, 1},
        {kPixelFormat420v, GST_VIDEO_FORMAT_NV12, 320, 240}, {kPixelFormat420f, GST_VIDEO_FORMAT_NV12, 5, 3},
        {kPixelFormat420v, GST_VIDEO_FORMAT_NV12, 1, 1},     {kPixelFormat420v, GST_VIDEO_FORMAT_NV12, 1918, 1081},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(media::fourCCString(c.pixelFormat) + " " + std::to_string(c.width) + "x"
                     + std::to_string(c.height));
        auto layout = packedLayout({c.pixelFormat, c.width, c.height, 30, 1});
        ASSERT_TRUE(layout);
        GstVideoInfo info;
        ASSERT_TRUE(gst_video_info_set_format(&info, c.gstFormat, c.width, c.height));
        // Stops the test on a difference, because the loop below uses the plane number as an index
        // on both sides.
        ASSERT_EQ(layout->planes.size(), GST_VIDEO_INFO_N_PLANES(&info));
        for (size_t plane = 0; plane < layout->planes.size(); ++plane) {
            EXPECT_EQ(layout->planes[plane].offset, GST_VIDEO_INFO_PLANE_OFFSET(&info, plane));
            // GStreamer keeps strides as signed integers, hence the cast before comparing.
            EXPECT_EQ(layout->planes[plane].stride, static_cast<uint32_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, plane)));
        }
        EXPECT_EQ(layout->size, GST_VIDEO_INFO_SIZE(&info));
    }
    EXPECT_FALSE(packedLayout({media::fourCC("yuvs"), 320, 240, 30, 1}));
}

// Builds a param and parses it again, which must give an equal format. The two NV12 rows show that
// the color range survives, and the last row that a rate of 0/1 does too.
TEST(PipeWireFormatParamTest, ReadsBackWhatItOffers)
{
    const PublishedFormat formats[] = {{kPixelFormatBGRA, 1920, 1080, 30, 1},
                                    {kPixelFormat420v, 640, 480, 30000, 1001},
                                    {kPixelFormat420f, 320, 240, 0, 1}};
    for (const auto& format : formats) {
        // Holds the pod that `param` points into, so the parsing has to happen before this
        // iteration ends.
        std::array<uint8_t, 1024> buffer {};
        spa_pod_builder builder {};
        spa_pod_builder_init(&builder, buffer.data(), buffer.size());
        const spa_pod* param = buildFormatParam(builder, SPA_PARAM_Format, format);
        ASSERT_NE(param, nullptr);
        EXPECT_EQ(parseFormatParam(param), format) << media::fourCCString(format.pixelFormat);
    }
    EXPECT_FALSE(parseFormatParam(nullptr));
}

// A camera picture with its 64-byte-aligned rows, every byte telling its plane, row and column.
std::unique_ptr<media::PixelBuffer> numberedPicture(uint32_t pixelFormat, uint32_t width, uint32_t height)
{
    auto picture = media::PixelBuffer::make(pixelFormat, width, height);
    picture->lock(media::LockFlags::readWrite);
    for (size_t plane = 0; plane < picture->planeCount(); ++plane) {
        for (uint32_t row = 0; row < picture->heightOfPlane(plane); ++row) {
            uint8_t* bytes = picture->baseAddressOfPlane(plane) + size_t {row} * picture->bytesPerRowOfPlane(plane);
            // Fills the whole row, padding included, so that a copy taking too many bytes carries
            // recognizable values along. Plane 1, row 2, column 3 holds 100 + 14 + 9 = 123; larger
            // sums wrap at 256.
            for (uint32_t column = 0; column < picture->bytesPerRowOfPlane(plane); ++column)
                bytes[column] = static_cast<uint8_t>(plane * 100 + row * 7 + column * 3);
        }
    }
    picture->unlock(media::LockFlags::readWrite);
    return picture;
}

// The sizes make source and target rows differ: BGRA at width 7 has 28 bytes per packed row,
// against a 64-byte-aligned row in the picture. A copy of the plane in one piece would therefore
// put the second row in the wrong place.
TEST(PipeWireFrameCopyTest, CopiesEveryPlaneRowByRowIntoThePackedLayout)
{
    const PublishedFormat formats[] = {{kPixelFormatBGRA, 7, 3, 30, 1}, {kPixelFormat420v, 5, 3, 30, 1},
                                    {kPixelFormat420f, 64, 2, 30, 1}};
    for (const auto& format : formats) {
        SCOPED_TRACE(media::fourCCString(format.pixelFormat));
        auto picture = numberedPicture(format.pixelFormat, format.width, format.height);
        auto layout = packedLayout(format);
        ASSERT_TRUE(layout);
        // The filler byte marks what copyFrame() did not write.
        std::vector<uint8_t> target(layout->size, 0xEE);
        ASSERT_TRUE(copyFrame(*picture, format, *layout, target.data(), target.size()));
        for (size_t plane = 0; plane < layout->planes.size(); ++plane) {
            const auto& span = layout->planes[plane];
            for (uint32_t row = 0; row < span.rows; ++row) {
                for (uint32_t column = 0; column < span.stride; ++column) {
                    // At 5 x 3 in NV12 the stride is 8, so luma columns 5 to 7 and chroma columns
                    // 6 and 7 must still hold the filler.
                    uint8_t expected = column < span.rowBytes
                        ? static_cast<uint8_t>(plane * 100 + row * 7 + column * 3)
                        : 0xEE; // padding is left alone
                    ASSERT_EQ(target[span.offset + size_t {row} * span.stride + column], expected)
                        << "plane " << plane << " row " << row << " column " << column;
                }
            }
        }
    }
}

// Each row changes one thing from the agreed 8 x 4 BGRA, whose packed size is 32 * 4 = 128 bytes.
// The last row states 127, one byte too few.
TEST(PipeWireFrameCopyTest, RefusesPicturesOfAnotherFormatAndSmallTargets)
{
    const PublishedFormat agreed {kPixelFormatBGRA, 8, 4, 30, 1};
    auto layout = *packedLayout(agreed);
    struct Case {
        const char* name;
        uint32_t pixelFormat, width, height;
        size_t targetSize;
    } cases[] = {
        {"other pixel format", kPixelFormat420v, 8, 4, layout.size},
        {"other width", kPixelFormatBGRA, 16, 4, layout.size},
        {"other height", kPixelFormatBGRA, 8, 2, layout.size},
        {"target too small", kPixelFormatBGRA, 8, 4, layout.size - 1},
    };
    for (const auto& c : cases) {
        auto picture = numberedPicture(c.pixelFormat, c.width, c.height);
        // The memory always has the full size, even when copyFrame() is told less, so a write past
        // the stated end stays inside the vector and is seen by the count below.
        std::vector<uint8_t> target(layout.size, 0xEE);
        EXPECT_FALSE(copyFrame(*picture, agreed, layout, target.data(), c.targetSize)) << c.name;
        // A refusal must come before the first byte is written: a target that is partly filled
        // fails here even when the result is false.
        EXPECT_EQ(std::count(target.begin(), target.end(), 0xEE), static_cast<long>(target.size())) << c.name;
    }
}

// Letters, digits, dots, hyphens and underscores stay, and each other byte becomes an underscore,
// so the two-byte UTF-8 letter gives two. Source index 0 adds nothing, while index 1 adds "-2". An
// empty UID falls back to the device's number, and a long one is cut to 100 characters.
TEST(PipeWireNodeNameTest, KeepsSafeCharactersOfTheUID)
{
    struct Case {
        std::string uid;
        hardware::ObjectID device;
        size_t sourceIndex;
        std::string expected;
    } cases[] = {
        {"7C1D2E3F-4A5B-4C6D", 9, 0, "camera-service.7C1D2E3F-4A5B-4C6D"},
        {"my camera/../x:1", 9, 0, "camera-service.my_camera_.._x_1"},
        {"Tirnelo.Device", 9, 1, "camera-service.Tirnelo.Device-2"},
        {"", 42, 0, "camera-service.device-42"},
        {std::string(300, 'a'), 9, 0, "camera-service." + std::string(100, 'a')},
        {"caf\xc3\xa9", 9, 0, "camera-service.caf__"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nodeNameForDevice(c.uid, c.device, c.sourceIndex), c.expected) << c.uid;
}

} // namespace
} // namespace camera::pipewire
