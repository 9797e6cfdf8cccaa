#include "app-group-camera/CameraFrame.h"
#include "app-group-camera/FrameFile.h"
#include "app-group-camera/FrameFreshness.h"
#include "app-group-camera/TestPicture.h"
#include "platform/image/BgraImage.h"
#include "platform/image/JpegEncoder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace halvio {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A fixed wall-clock moment the frame files are dated at.
const system_clock::time_point kWritten = system_clock::time_point(1'700'000'000s);

TEST(FrameFreshness, TwoSecondsIsTheLastFreshAge)
{
    struct Case {
        system_clock::duration age;
        bool fresh;
    };
    const Case cases[] = {
        { 0s, true },
        { 1999ms, true },
        { 2s, true },
        { 2s + 1us, false },
        { 2001ms, false },
        { 1h, false },
        { -1ms, true },   // dated in the future
        { -24h, true },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isFrameFresh(kWritten, kWritten + c.age), c.fresh)
            << std::chrono::duration_cast<std::chrono::microseconds>(c.age).count() << " us";
    }
}

// The App Group directory of one test, removed afterwards.
class FrameFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::path(testing::TempDir()) / "frame-file-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        frameFile_ = directory_ / kFrameFileName;
    }

    void TearDown() override { fs::remove_all(directory_); }

    void writeFrameFile(const Bytes &content, system_clock::time_point modified = kWritten)
    {
        {
            std::ofstream out(frameFile_, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char *>(content.data()), static_cast<std::streamsize>(content.size()));
        }
        const auto sinceEpoch = modified.time_since_epoch();
        const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
        const timespec times[2] = {
            { static_cast<time_t>(seconds.count()), 0 },
            { static_cast<time_t>(seconds.count()),
              static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count()) },
        };
        ASSERT_EQ(::utimensat(AT_FDCWD, frameFile_.c_str(), times, 0), 0);
    }

    fs::path directory_;
    fs::path frameFile_;
};

TEST_F(FrameFileTest, ReadsOnlyFreshRegularFiles)
{
    const Bytes content { 0xff, 0xd8, 1, 2, 3 };
    EXPECT_FALSE(readFreshFrameFile(frameFile_, kWritten)) << "missing";

    writeFrameFile(content);
    EXPECT_EQ(readFreshFrameFile(frameFile_, kWritten + 2s), content);
    EXPECT_EQ(readFreshFrameFile(frameFile_, kWritten - 10s), content) << "dated in the future";
    EXPECT_FALSE(readFreshFrameFile(frameFile_, kWritten + 2s + 1ms)) << "stale";
    EXPECT_FALSE(readFreshFrameFile(frameFile_, kWritten, content.size() - 1)) << "over the size limit";

    writeFrameFile({});
    EXPECT_EQ(readFreshFrameFile(frameFile_, kWritten), Bytes {}) << "empty, but present and fresh";

    fs::remove(frameFile_);
    ASSERT_EQ(::mkfifo(frameFile_.c_str(), 0600), 0);
    EXPECT_FALSE(readFreshFrameFile(frameFile_, system_clock::now())) << "a FIFO neither blocks nor reads";

    fs::remove(frameFile_);
    fs::create_directory(frameFile_);
    EXPECT_FALSE(readFreshFrameFile(frameFile_, system_clock::now())) << "a directory";
}

// 1280x720 in four quadrant colours, as the desktop app might send it.
Bytes quadrantJpeg()
{
    platform::BgraImage image(1280, 720);
    const std::array<std::uint8_t, 4> colours[4] = {
        { 0, 0, 230, 255 }, { 0, 230, 0, 255 }, { 230, 0, 0, 255 }, { 230, 230, 230, 255 }
    };
    for (int y = 0; y < 720; ++y) {
        for (int x = 0; x < 1280; ++x) {
            const auto &colour = colours[(y >= 360) * 2 + (x >= 640)];
            std::copy(colour.begin(), colour.end(), image.plane().row(y) + x * 4);
        }
    }
    platform::JpegEncoder encoder;
    return encoder.encode(image.plane(), 82).value();
}

struct Frame {
    Frame() : memory(640 * 480 * 4, 0x33) {}
    platform::Plane plane() { return { memory.data(), 640 * 4, 640, 480 }; }
    const std::uint8_t *at(int x, int y) const { return memory.data() + (y * 640 + x) * 4; }
    std::vector<std::uint8_t> memory;
};

Bytes testPictureBytes()
{
    Frame bars;
    drawTestPicture(bars.plane());
    return bars.memory;
}

bool near(const std::uint8_t *pixel, std::array<int, 4> expected)
{
    for (int i = 0; i < 4; ++i) {
        if (std::abs(pixel[i] - expected[i]) > 10)
            return false;
    }
    return true;
}

TEST_F(FrameFileTest, FreshPictureFillsTheWholeFrame)
{
    writeFrameFile(quadrantJpeg());
    CameraFrameBuilder builder;
    Frame frame;
    ASSERT_EQ(builder.build(frameFile_, kWritten + 1s, frame.plane()), FramePicture::frameFile);
    // Squeezed to 640x480 without bars: each corner shows its quadrant.
    EXPECT_TRUE(near(frame.at(0, 0), { 0, 0, 230, 255 }));
    EXPECT_TRUE(near(frame.at(639, 0), { 0, 230, 0, 255 }));
    EXPECT_TRUE(near(frame.at(0, 479), { 230, 0, 0, 255 }));
    EXPECT_TRUE(near(frame.at(639, 479), { 230, 230, 230, 255 }));
}

TEST_F(FrameFileTest, TestPictureWhenNoUsableFrameFile)
{
    const Bytes jpeg = quadrantJpeg();
    const Bytes bars = testPictureBytes();
    struct Case {
        const char *name;
        std::optional<Bytes> content; // absent: no file
        system_clock::duration age;
        bool noDirectory = false;
    };
    const Case cases[] = {
        { "missing", std::nullopt, 0s },
        { "stale", jpeg, 2s + 1ms },
        { "corrupt", Bytes { 0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F' }, 0s },
        { "truncated", Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)), 0s },
        { "empty", Bytes {}, 0s },
        { "no App Group directory", jpeg, 0s, true },
    };
    CameraFrameBuilder builder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(frameFile_);
        if (c.content)
            writeFrameFile(*c.content);
        // Start from a frame that showed a picture, so leftovers would show.
        Frame frame;
        ASSERT_EQ(builder.compose(jpeg, frame.plane()), FramePicture::frameFile);

        const std::optional<fs::path> path = c.noDirectory ? std::nullopt : std::optional(frameFile_);
        EXPECT_EQ(builder.build(path, kWritten + c.age, frame.plane()), FramePicture::testPicture);
        EXPECT_TRUE(frame.memory == bars);

        // The picture returns as soon as a decodable file is there.
        if (!c.noDirectory) {
            writeFrameFile(jpeg);
            EXPECT_EQ(builder.build(path, kWritten, frame.plane()), FramePicture::frameFile);
        }
    }
}

TEST(CameraFrame, RefusesFramesOfAnotherSize)
{
    CameraFrameBuilder builder;
    std::vector<std::uint8_t> memory(1280 * 720 * 4);
    EXPECT_EQ(builder.compose(std::nullopt, { memory.data(), 1280 * 4, 1280, 720 }), FramePicture::nothing);
    EXPECT_EQ(builder.compose(std::nullopt, { nullptr, 640 * 4, 640, 480 }), FramePicture::nothing);
}

} // namespace
} // namespace halvio
