#include "app-group-camera/CameraFrame.h"
#include "app-group-camera/FrameFile.h"
#include "app-group-camera/FrameFreshness.h"
#include "app-group-camera/TestPicture.h"
#include "platform/image/BgraImage.h"
#include "platform/dispatch/ManualQueue.h"
#include "platform/image/JpegEncoder.h"
#include "platform/media/UniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Where the monotonic clock stands when a test's camera first looks.
const std::chrono::steady_clock::time_point kStart = std::chrono::steady_clock::time_point(1000s);

TEST(FrameFreshness, BothTheDateAndTheFirstSightingAreAtMostTwoSecondsOld)
{
    struct Case {
        system_clock::duration age; // by the wall clock and the file's date
        std::chrono::steady_clock::duration seenFor;
        bool fresh;
    };
    const Case cases[] = {
        { 0s, 0s, true },
        { 1999ms, 1999ms, true },
        { 2s, 2s, true },
        { 2s + 1us, 0s, false },
        { 2001ms, 1s, false },
        { 1h, 0s, false }, // an old file met for the first time
        { 1500ms, 0s, true },
        // Dated in the future: fresh for 2 s from the first sighting, then stale.
        { -1ms, 0s, true },
        { -1h, 0s, true },
        { -1h, 2s, true },
        { -1h, 2s + 1us, false },
        { -24h, 30s, false },
        // The wall clock set back after the file was first seen.
        { 0s, 3s, false },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isFrameFresh(kWritten, kWritten + c.age, c.seenFor), c.fresh)
            << std::chrono::duration_cast<std::chrono::microseconds>(c.age).count() << " us old, seen for "
            << std::chrono::duration_cast<std::chrono::microseconds>(c.seenFor).count() << " us";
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

    // The moment `sinceWritten` after the files' date and `sinceStart` after the test's start.
    static FrameMoment at(system_clock::duration sinceWritten, std::chrono::steady_clock::duration sinceStart = {})
    {
        return { kWritten + sinceWritten, kStart + sinceStart };
    }

    // Builds a frame, lets the decode asked for (if any) finish, and builds the next one.
    FramePicture buildDecoded(CameraFrameBuilder &builder, const FrameMoment &moment, platform::Plane frame)
    {
        builder.build(frameFile_, moment, frame);
        decodeQueue_.runPending();
        return builder.build(frameFile_, moment, frame);
    }

    // Rewrites the file in place.
    void writeFrameFile(const Bytes &content, system_clock::time_point modified = kWritten)
    {
        writeDated(frameFile_, content, modified);
    }

    // A new file renamed over the old one, as the desktop app replaces it.
    void replaceFrameFile(const Bytes &content, system_clock::time_point modified = kWritten)
    {
        const fs::path next = directory_ / "next-frame";
        writeDated(next, content, modified);
        fs::rename(next, frameFile_);
    }

    static void writeDated(const fs::path &path, const Bytes &content, system_clock::time_point modified)
    {
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char *>(content.data()), static_cast<std::streamsize>(content.size()));
        }
        const auto sinceEpoch = modified.time_since_epoch();
        const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
        const timespec times[2] = {
            { static_cast<time_t>(seconds.count()), 0 },
            { static_cast<time_t>(seconds.count()),
              static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count()) },
        };
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    fs::path directory_;
    fs::path frameFile_;
    platform::ManualClock clock_;
    // Decodes run only when the test says so.
    platform::ManualQueue decodeQueue_ { clock_ };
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

using Colour = std::array<std::uint8_t, 4>;

// B, G, R, A of the four quadrants, top left first.
constexpr std::array<Colour, 4> kQuadrants = { {
    { 0, 0, 230, 255 }, { 0, 230, 0, 255 }, { 230, 0, 0, 255 }, { 230, 230, 230, 255 } } };

// 1280x720 in four quadrant colours, as the desktop app might send it.
Bytes quadrantJpeg(const std::array<Colour, 4> &colours = kQuadrants)
{
    platform::BgraImage image(1280, 720);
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

bool near(const std::uint8_t *pixel, const Colour &expected)
{
    for (int i = 0; i < 4; ++i) {
        if (std::abs(pixel[i] - expected[i]) > 10)
            return false;
    }
    return true;
}

// Squeezed to 640x480 without bars: each corner shows its quadrant.
bool showsQuadrants(const Frame &frame, const std::array<Colour, 4> &colours = kQuadrants)
{
    return near(frame.at(0, 0), colours[0]) && near(frame.at(639, 0), colours[1])
        && near(frame.at(0, 479), colours[2]) && near(frame.at(639, 479), colours[3]);
}

TEST_F(FrameFileTest, FreshPictureFillsTheWholeFrame)
{
    writeFrameFile(quadrantJpeg());
    CameraFrameBuilder builder(decodeQueue_);
    Frame frame;
    ASSERT_EQ(buildDecoded(builder, at(1s), frame.plane()), FramePicture::frameFile);
    EXPECT_TRUE(showsQuadrants(frame));
}

// Reports reads of one file (inotify), to tell a picture decoded again from
// one reused.
class FileReads {
public:
    explicit FileReads(const fs::path &file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(::inotify_add_watch(fd_.get(), file.c_str(), IN_ACCESS | IN_OPEN), 0);
    }

    // Whether the file was opened, and read, since the last call.
    struct Seen {
        bool opened = false;
        bool read = false;
    };
    Seen take()
    {
        Seen seen;
        alignas(inotify_event) char buffer[4096];
        ssize_t length = 0;
        while ((length = ::read(fd_.get(), buffer, sizeof buffer)) > 0) {
            for (char *at = buffer; at < buffer + length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                seen.opened |= (event->mask & IN_OPEN) != 0;
                seen.read |= (event->mask & IN_ACCESS) != 0;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return seen;
    }

private:
    media::UniqueFd fd_;
};

TEST_F(FrameFileTest, UnchangedFileIsJudgedEveryTimeButReadOnce)
{
    struct Case {
        const char *name;
        Bytes content;
        FramePicture shown;
    };
    const Case cases[] = {
        { "picture", quadrantJpeg(), FramePicture::frameFile },
        { "not a picture", Bytes(5000, 0x5a), FramePicture::testPicture },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        replaceFrameFile(c.content);
        CameraFrameBuilder builder(decodeQueue_);
        Frame first;
        ASSERT_EQ(buildDecoded(builder, at(0s), first.plane()), c.shown);

        FileReads reads(frameFile_);
        for (system_clock::duration age : { 1s, 2s }) {
            Frame again;
            EXPECT_EQ(builder.build(frameFile_, at(age, age), again.plane()), c.shown);
            EXPECT_EQ(decodeQueue_.pendingCount(), 0u) << "no second decode";
            EXPECT_TRUE(again.memory == first.memory);
            const FileReads::Seen seen = reads.take();
            EXPECT_TRUE(seen.opened) << "opened afresh for every frame";
            EXPECT_FALSE(seen.read) << "but not read again";
        }

        // It still ages: past 2.0 s the bars, whatever was shown before.
        Frame stale;
        EXPECT_EQ(builder.build(frameFile_, at(2s + 1ms, 2s + 1ms), stale.plane()), FramePicture::testPicture);
        EXPECT_TRUE(stale.memory == testPictureBytes());
    }
}

TEST_F(FrameFileTest, ReplacedFileIsReadEvenWithTheSameSizeAndDate)
{
    const std::array<Colour, 4> swapped = { kQuadrants[3], kQuadrants[2], kQuadrants[1], kQuadrants[0] };
    Bytes before = quadrantJpeg();
    Bytes after = quadrantJpeg(swapped);
    // Padding after the end of the picture evens the sizes; decoders stop at its end marker.
    const std::size_t size = std::max(before.size(), after.size());
    before.resize(size, 0);
    after.resize(size, 0);

    CameraFrameBuilder builder(decodeQueue_);
    replaceFrameFile(before);
    Frame first;
    ASSERT_EQ(buildDecoded(builder, at(0s), first.plane()), FramePicture::frameFile);
    EXPECT_TRUE(showsQuadrants(first));

    replaceFrameFile(after);
    Frame second;
    ASSERT_EQ(buildDecoded(builder, at(0s), second.plane()), FramePicture::frameFile);
    EXPECT_TRUE(showsQuadrants(second, swapped));
}

TEST_F(FrameFileTest, NewFilesAreDecodedOffTheFrameClockWhileTheLastPictureStays)
{
    const std::array<Colour, 4> swapped = { kQuadrants[3], kQuadrants[2], kQuadrants[1], kQuadrants[0] };
    CameraFrameBuilder builder(decodeQueue_);
    Frame frame;
    replaceFrameFile(quadrantJpeg());
    // The first file: nothing decoded yet, so the bars until it is.
    EXPECT_EQ(builder.build(frameFile_, at(0s), frame.plane()), FramePicture::testPicture);
    EXPECT_EQ(decodeQueue_.pendingCount(), 1u);
    decodeQueue_.runPending();
    ASSERT_EQ(builder.build(frameFile_, at(100ms, 100ms), frame.plane()), FramePicture::frameFile);

    // A new file is not decoded on the frame clock: the frames go on with the last picture.
    replaceFrameFile(quadrantJpeg(swapped), kWritten + 1s);
    for (auto since : { 1100ms, 1200ms }) {
        EXPECT_EQ(builder.build(frameFile_, at(since, since), frame.plane()), FramePicture::lastFrameFile);
        EXPECT_TRUE(showsQuadrants(frame));
    }
    // One decode at a time: a newer file waits for the one under way, then the newest is decoded.
    const Bytes newest = quadrantJpeg({ kQuadrants[1], kQuadrants[1], kQuadrants[1], kQuadrants[1] });
    replaceFrameFile(newest, kWritten + 1s);
    EXPECT_EQ(builder.build(frameFile_, at(1300ms, 1300ms), frame.plane()), FramePicture::lastFrameFile);
    EXPECT_EQ(decodeQueue_.pendingCount(), 1u);
    decodeQueue_.runPending();
    EXPECT_EQ(builder.build(frameFile_, at(1400ms, 1400ms), frame.plane()), FramePicture::lastFrameFile);
    EXPECT_TRUE(showsQuadrants(frame, swapped)) << "the finished decode is shown while the newest one runs";
    decodeQueue_.runPending();
    EXPECT_EQ(builder.build(frameFile_, at(1500ms, 1500ms), frame.plane()), FramePicture::frameFile);
    EXPECT_TRUE(showsQuadrants(frame, { kQuadrants[1], kQuadrants[1], kQuadrants[1], kQuadrants[1] }));

    // A slow decode: the last picture stays as long as the file keeps being renewed, however old
    // the version it came from.
    const Bytes late = quadrantJpeg(swapped);
    replaceFrameFile(late, kWritten + 2500ms);
    EXPECT_EQ(builder.build(frameFile_, at(2500ms, 2500ms), frame.plane()), FramePicture::lastFrameFile);
    replaceFrameFile(quadrantJpeg(), kWritten + 3400ms);
    EXPECT_EQ(builder.build(frameFile_, at(3400ms, 3400ms), frame.plane()), FramePicture::lastFrameFile);
    EXPECT_TRUE(showsQuadrants(frame, { kQuadrants[1], kQuadrants[1], kQuadrants[1], kQuadrants[1] }));
    decodeQueue_.runPending();
    EXPECT_EQ(builder.build(frameFile_, at(3500ms, 3500ms), frame.plane()), FramePicture::lastFrameFile);
    EXPECT_TRUE(showsQuadrants(frame, swapped));
    decodeQueue_.runPending();
    EXPECT_EQ(builder.build(frameFile_, at(3600ms, 3600ms), frame.plane()), FramePicture::frameFile);
    EXPECT_TRUE(showsQuadrants(frame));

    // Once the file went stale, the bars, and no earlier picture while the next file decodes.
    EXPECT_EQ(builder.build(frameFile_, at(5401ms, 5401ms), frame.plane()), FramePicture::testPicture);
    replaceFrameFile(quadrantJpeg(swapped), kWritten + 5500ms);
    EXPECT_EQ(builder.build(frameFile_, at(5500ms, 5500ms), frame.plane()), FramePicture::testPicture);
    decodeQueue_.runPending();
    EXPECT_EQ(builder.build(frameFile_, at(5600ms, 5600ms), frame.plane()), FramePicture::frameFile);
    EXPECT_TRUE(showsQuadrants(frame, swapped));

    // After a file that does not decode, the bars, and no earlier picture while the next one decodes.
    replaceFrameFile(Bytes(5000, 0x5a), kWritten + 6s);
    EXPECT_EQ(buildDecoded(builder, at(6s, 6s), frame.plane()), FramePicture::testPicture);
    replaceFrameFile(quadrantJpeg(), kWritten + 6s);
    EXPECT_EQ(builder.build(frameFile_, at(6100ms, 6100ms), frame.plane()), FramePicture::testPicture);
    decodeQueue_.runPending();
    EXPECT_EQ(builder.build(frameFile_, at(6200ms, 6200ms), frame.plane()), FramePicture::frameFile);
}

TEST_F(FrameFileTest, FileDatedInTheFutureAgesFromItsFirstSighting)
{
    struct Case {
        const char *name;
        system_clock::duration ahead;
    };
    for (const Case &c : { Case { "a writer's clock a little ahead", 300ms }, Case { "an hour ahead", 1h } }) {
        SCOPED_TRACE(c.name);
        replaceFrameFile(quadrantJpeg(), kWritten + c.ahead);
        CameraFrameBuilder builder(decodeQueue_);
        Frame frame;
        ASSERT_EQ(buildDecoded(builder, at(0s, 0s), frame.plane()), FramePicture::frameFile);
        EXPECT_EQ(builder.build(frameFile_, at(2s, 2s), frame.plane()), FramePicture::frameFile);
        EXPECT_EQ(builder.build(frameFile_, at(2s + 1ms, 2s + 1ms), frame.plane()), FramePicture::testPicture);
        EXPECT_EQ(builder.build(frameFile_, at(30s, 30s), frame.plane()), FramePicture::testPicture);

        // A writer that renews its file keeps the picture, however far ahead its clock.
        replaceFrameFile(quadrantJpeg(), kWritten + 30s + c.ahead);
        EXPECT_EQ(buildDecoded(builder, at(30s, 30s), frame.plane()), FramePicture::frameFile);
        EXPECT_EQ(builder.build(frameFile_, at(31s, 31s), frame.plane()), FramePicture::frameFile);
    }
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
    platform::JpegRenderer renderer;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CameraFrameBuilder builder(decodeQueue_);
        fs::remove(frameFile_);
        if (c.content)
            writeFrameFile(*c.content);
        // Start from a frame that showed a picture, so leftovers would show.
        Frame frame;
        ASSERT_EQ(composeFrame(renderer, jpeg, frame.plane()), FramePicture::frameFile);

        const std::optional<fs::path> path = c.noDirectory ? std::nullopt : std::optional(frameFile_);
        EXPECT_EQ(builder.build(path, at(c.age), frame.plane()), FramePicture::testPicture);
        decodeQueue_.runPending();
        EXPECT_EQ(builder.build(path, at(c.age), frame.plane()), FramePicture::testPicture);
        EXPECT_TRUE(frame.memory == bars);

        // The picture returns as soon as a decodable file is there.
        if (!c.noDirectory) {
            writeFrameFile(jpeg);
            EXPECT_EQ(buildDecoded(builder, at(0s), frame.plane()), FramePicture::frameFile);
        }
    }
}

TEST_F(FrameFileTest, RefusesFramesOfAnotherSize)
{
    platform::JpegRenderer renderer;
    CameraFrameBuilder builder(decodeQueue_);
    writeFrameFile(quadrantJpeg());
    std::vector<std::uint8_t> memory(1280 * 720 * 4);
    EXPECT_EQ(composeFrame(renderer, std::nullopt, { memory.data(), 1280 * 4, 1280, 720 }), FramePicture::nothing);
    EXPECT_EQ(composeFrame(renderer, std::nullopt, { nullptr, 640 * 4, 640, 480 }), FramePicture::nothing);
    EXPECT_EQ(builder.build(frameFile_, at(0s), { memory.data(), 1280 * 4, 1280, 720 }), FramePicture::nothing);
    EXPECT_EQ(decodeQueue_.pendingCount(), 0u);
}

} // namespace
} // namespace halvio
