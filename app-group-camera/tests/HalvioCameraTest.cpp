// The Halvio Camera as camera applications see it, through a camera service
// of the test's own, fed by frame files in the test's own App Group directory.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <iostream>
#include <mutex>
#include <thread>

#include "platform/appgroup/AppGroup.h"
#include "platform/image/BgraImage.h"
#include "platform/image/JpegEncoder.h"
#include "platform/media/FourCC.h"
#include "platform/media/UniqueFd.h"
#include "platform/settings/BuildSettings.h"
#include "tests/support/CameraProbe.h"
#include "tests/support/CameraServiceSession.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace hw = camera::hardware;
using Bytes = std::vector<uint8_t>;

// Size of the frames the camera is expected to deliver. testPictureAt has the same size built into
// its divisors, so raising the width alone would index past its tables: x = 640 gives 640 / 80 =
// 8, while the last bar is 7.
constexpr uint32_t kWidth = 640, kHeight = 480;

// The colour bars as B, G, R, A bytes: eight 80-pixel bars in rows 0-359, four 160-pixel bars below.
std::array<uint8_t, 4> testPictureAt(uint32_t x, uint32_t y)
{
    // Written as red, green, blue and turned round on return: at x = 100, y = 0 the index is 1, so
    // yellow { 255, 255, 0 } comes back as the bytes 0, 255, 255, 255.
    constexpr std::array<std::array<uint8_t, 3>, 8> upper { {
        { 255, 255, 255 },
        { 255, 255, 0 },
        { 0, 255, 255 },
        { 0, 255, 0 },
        { 255, 0, 255 },
        { 255, 0, 0 },
        { 0, 0, 255 },
        { 0, 0, 0 },
    } };
    constexpr std::array<uint8_t, 4> lower { 255, 170, 85, 0 };
    if (y < 360) {
        const auto &rgb = upper[x / 80];
        return { rgb[2], rgb[1], rgb[0], 255 };
    }
    const uint8_t grey = lower[x / 160];
    return { grey, grey, grey, 255 };
}

// Asks pixelAt for the B, G, R, A bytes of each pixel. A failed encode is recorded with EXPECT,
// since gtest's ASSERT macros need a void function, and yields empty Bytes.
Bytes encodeJpeg(int width, int height, const std::function<std::array<uint8_t, 4>(int x, int y)> &pixelAt)
{
    platform::BgraImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto pixel = pixelAt(x, y);
            // Rows are found through bytesPerRow because it may exceed width * 4.
            std::memcpy(image.data() + y * image.bytesPerRow() + x * 4, pixel.data(), 4);
        }
    }
    platform::JpegEncoder encoder;
    // 4:4:4 keeps colour at full resolution, so a sharp edge such as red against blue isn't
    // smeared over neighbouring pixels by the encoder.
    auto encoded = encoder.encode(image.plane(), 95, platform::JpegSubsampling::s444);
    EXPECT_TRUE(encoded.ok()) << encoded.error();
    return encoded.ok() ? encoded.value() : Bytes {};
}

// Counts the times the camera opens the frame file: once per frame it builds.
class FrameFileOpens {
public:
    // The watch belongs to the file present now, not to its path. A file later renamed over it
    // would go uncounted, so tests write the frame file before constructing this and leave it
    // alone while counting.
    explicit FrameFileOpens(const fs::path &file) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // Closes are watched too: inotify merges an event into an identical one still unread.
        EXPECT_GE(inotify_add_watch(fd_.get(), file.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0) << std::strerror(errno);
    }
    // Returns the opens since the previous call and empties the queue, so a call with its result
    // ignored resets the count. The descriptor is non-blocking: once nothing is left, read returns
    // -1 and the loop ends.
    size_t take()
    {
        size_t count = 0;
        alignas(inotify_event) char buffer[4096];
        ssize_t length;
        while ((length = read(fd_.get(), buffer, sizeof buffer)) > 0) {
            for (char *at = buffer; at < buffer + length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if (event->mask & IN_OPEN)
                    ++count;
                // Records vary in length: a fixed header, then len bytes of name.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    }

private:
    media::UniqueFd fd_;
};

class HalvioCameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        session_ = std::make_unique<testsupport::CameraServiceSession>();
        auto container = platform::appGroupContainer("group." + platform::build::suite(".desktop.camera"));
        ASSERT_TRUE(container);
        fs::create_directories(*container);
        // Name under which the extension looks for the picture; no file exists here until a test
        // writes one.
        frameFile_ = *container / "latest-frame.jpg";
        startExtension();
    }

    void TearDown() override
    {
        if (HasFailure() && session_)
            std::cerr << "camera-service:\n" << session_->service().standardError() << std::endl;
    }

    // Also called in mid-test to start a second process, so it replaces connection_ and device_. A
    // failed wait returns from this function only: during SetUp gtest then skips the test body,
    // but a later caller carries on with the old device_.
    void startExtension()
    {
        extension_ = &session_->start("halvio-camera-extension", { HALVIO_CAMERA_EXTENSION_PATH });
        connection_ = hw::HardwareConnection::create("halvio-camera-test");
        auto device = testsupport::waitForDevice(*connection_, "Halvio Camera", 10s);
        ASSERT_TRUE(device);
        device_ = *device;
    }

    // Returns a reader on the device's first stream, already started. A failed start is recorded
    // but the reader is still returned; a device without streams makes at(0) throw, which gtest
    // reports as a failure.
    std::unique_ptr<testsupport::StreamReader> reader()
    {
        auto stream = std::make_unique<testsupport::StreamReader>(connection_, device_, device_.streams.at(0).id);
        EXPECT_TRUE(stream->start());
        return stream;
    }

    // Replaced atomically, as the desktop app does.
    void writeFrameFile(const Bytes &content)
    {
        const fs::path temporary = frameFile_.string() + ".new";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the rename. Renaming sooner could expose a half-written file to the camera.
        std::ofstream(temporary, std::ios::binary)
            .write(reinterpret_cast<const char *>(content.data()), static_cast<std::streamsize>(content.size()));
        fs::rename(temporary, frameFile_);
    }

    // Declared first so that it is destroyed last, after the connection made while its service was
    // running.
    std::unique_ptr<testsupport::CameraServiceSession> session_;
    // Not owned: the address of what session_->start returned.
    testsupport::ChildProcess *extension_ = nullptr;
    std::shared_ptr<hw::HardwareConnection> connection_;
    testsupport::PublishedDevice device_;
    fs::path frameFile_;
};

// Locks a received frame for reading and compares its pixels.
class FramePixels {
public:
    // Keeps a reference into the frame's sample, so the frame must outlive this object. The lock
    // lasts as long as the object; used as a temporary, it is released at the end of the
    // statement.
    explicit FramePixels(const hw::QueuedFrame &frame) : buffer_(*frame.sample->imageBuffer())
    {
        EXPECT_EQ(buffer_.lock(media::LockFlags::readOnly), media::BufferStatus::success);
    }
    ~FramePixels() { buffer_.unlock(media::LockFlags::readOnly); }
    const uint8_t *at(uint32_t x, uint32_t y) const
    {
        return buffer_.baseAddress() + size_t { y } * buffer_.bytesPerRow() + x * 4;
    }
    bool isTestPicture() const
    {
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                if (std::memcmp(at(x, y), testPictureAt(x, y).data(), 4) != 0)
                    return false;
            }
        }
        return true;
    }
    // Every pixel with an expected colour within tolerance of it.
    bool matches(const std::function<std::optional<std::array<uint8_t, 4>>(uint32_t x, uint32_t y)> &expected,
                 int tolerance) const
    {
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                const auto want = expected(x, y);
                // No expected colour skips the pixel; otherwise each of the four bytes is compared
                // by itself. With tolerance 12, a wanted 255 accepts 243 and refuses 242.
                for (int c = 0; want && c < 4; ++c) {
                    if (std::abs(int(at(x, y)[c]) - int((*want)[c])) > tolerance)
                        return false;
                }
            }
        }
        return true;
    }

private:
    media::PixelBuffer &buffer_;
};

// The order must match the names in frameFileStateName, which uses the value as an index: stale is
// 1 and gives "Stale".
enum class FrameFileState { missing, stale, corrupt, truncated };

std::string frameFileStateName(FrameFileState state)
{
    constexpr const char *names[] = { "Missing", "Stale", "Corrupt", "Truncated" };
    return names[static_cast<int>(state)];
}

class TestPictureTest : public HalvioCameraTest, public ::testing::WithParamInterface<FrameFileState> { };

TEST_P(TestPictureTest, ColourBarsArePixelExactWithoutAFreshDecodableFile)
{
    // Plain green, unlike the bars, so a picture shown by mistake fails the comparison.
    const Bytes jpeg = encodeJpeg(320, 240, [](int, int) { return std::array<uint8_t, 4> { 10, 200, 30, 255 }; });
    switch (GetParam()) {
    case FrameFileState::missing:
        break;
    case FrameFileState::stale: {
        writeFrameFile(jpeg);
        // A little over the two seconds a frame file stays fresh.
        const auto old = fs::file_time_type::clock::now() - 2500ms;
        // Set after the rename, since writing the file gives it the current time.
        fs::last_write_time(frameFile_, old);
        break;
    }
    case FrameFileState::corrupt:
        writeFrameFile(Bytes(5000, 0x5a));
        break;
    case FrameFileState::truncated:
        // The first third keeps the start of a real JPEG, so decoding can begin but must not lead
        // to a partial picture on screen.
        writeFrameFile(Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 3));
        break;
    }
    auto stream = reader();
    // Three frames in a row, to see that the bars persist beyond the first one.
    for (int i = 0; i < 3; ++i) {
        auto frame = stream->next(3s);
        ASSERT_TRUE(frame);
        const media::PixelBuffer &pixels = *frame->sample->imageBuffer();
        ASSERT_EQ(pixels.pixelFormat(), media::kPixelFormatBGRA);
        ASSERT_EQ(pixels.width(), kWidth);
        ASSERT_EQ(pixels.height(), kHeight);
        EXPECT_EQ(frame->sample->duration(), media::Time::make(1, 24));
        EXPECT_TRUE(FramePixels(*frame).isTestPicture()) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(FrameFiles, TestPictureTest,
                         ::testing::Values(FrameFileState::missing, FrameFileState::stale, FrameFileState::corrupt,
                                           FrameFileState::truncated),
                         [](const auto &info) { return frameFileStateName(info.param); });

TEST_F(HalvioCameraTest, FreshFileFillsTheWholeFrameAndReplacesBarsAsSoonAsItDecodes)
{
    // Left half red, right half blue, 1280x720: stretched, the halves meet in the middle with no bars anywhere.
    auto halves = [](uint32_t x, uint32_t width) {
        return x < width / 2 ? std::array<uint8_t, 4> { 0, 0, 255, 255 } : std::array<uint8_t, 4> { 255, 0, 0, 255 };
    };
    const Bytes picture = encodeJpeg(1280, 720, [&](int x, int) { return halves(x, 1280); });

    // Starts with an undecodable file, so the bars are known to be showing before the good picture
    // replaces it.
    writeFrameFile(Bytes(4000, 0x17));
    auto stream = reader();
    auto bars = stream->next(3s);
    ASSERT_TRUE(bars);
    EXPECT_TRUE(FramePixels(*bars).isTestPicture());

    writeFrameFile(picture);
    // Taken after the write, so the time spent encoding and writing doesn't count against the
    // camera.
    const auto written = std::chrono::steady_clock::now();
    auto shown
        = stream->nextWhere([](const hw::QueuedFrame &frame) { return !FramePixels(frame).isTestPicture(); }, 3s);
    ASSERT_TRUE(shown);
    // Within a few frames of the file appearing.
    EXPECT_LT(std::chrono::steady_clock::now() - written, 1s);
    // Columns next to the seam may blend; everything else is its half's colour.
    EXPECT_TRUE(FramePixels(*shown).matches(
        [&](uint32_t x, uint32_t) -> std::optional<std::array<uint8_t, 4>> {
            if (x >= 318 && x < 322)
                return std::nullopt;
            return halves(x, kWidth);
        },
        12));
}

TEST_F(HalvioCameraTest, FileDatedAnHourAheadGivesWayToTheBarsTwoSecondsAfterItWasFirstShown)
{
    writeFrameFile(encodeJpeg(64, 48, [](int, int) { return std::array<uint8_t, 4> { 90, 90, 90, 255 }; }));
    fs::last_write_time(frameFile_, fs::file_time_type::clock::now() + 1h);
    auto stream = reader();
    ASSERT_TRUE(stream->nextWhere([](const hw::QueuedFrame &frame) { return !FramePixels(frame).isTestPicture(); },
                                  3s));
    const auto shown = std::chrono::steady_clock::now();
    // Fresh for 2 s from the moment the camera first saw it, however far ahead its date.
    EXPECT_TRUE(
        stream->nextWhere([](const hw::QueuedFrame &frame) { return FramePixels(frame).isTestPicture(); }, 6s))
        << "the picture still shows";
    // The lower bound is under 2 s because shown is read only after the first picture frame has
    // been delivered and compared, somewhat later than the camera first saw the file.
    EXPECT_GE(std::chrono::steady_clock::now() - shown, 1500ms);
}

// Noise, which compresses badly: 7000 x 7000 at quality 90 is about 45 MB.
Bytes noiseJpeg(int side, int quality)
{
    platform::BgraImage picture(side, side);
    // A fixed seed gives the same picture on each run. The multiplication wraps modulo 2^32, and
    // the top byte is used because the low bits of such a generator repeat after very few steps.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < picture.byteCount(); ++i) {
        state = state * 1664525u + 1013904223u;
        picture.data()[i] = static_cast<std::uint8_t>(state >> 24);
    }
    platform::JpegEncoder encoder;
    auto jpeg = encoder.encode(picture.plane(), quality);
    EXPECT_TRUE(jpeg.ok());
    return jpeg.ok() ? std::move(jpeg.value()) : Bytes {};
}

TEST_F(HalvioCameraTest, LargeFileRenewedTwiceASecondKeepsTheFrameRate)
{
    const Bytes large = noiseJpeg(7000, 90);
    // Guards the premise: a small file would pass without putting any load on the camera.
    ASSERT_GT(large.size(), 30'000'000u);
    auto stream = reader();
    ASSERT_TRUE(stream->next(3s));

    std::mutex mutex; // guards stop
    std::condition_variable stopped;
    bool stop = false;
    // Writes at once, then again 500 ms after each write ends. The mutex is held while writing and
    // released only in wait_for, so stopWriting waits for a write under way, and the predicate
    // catches a stop set before the wait.
    std::thread writer([&] {
        std::unique_lock lock(mutex);
        do {
            writeFrameFile(large);
        } while (!stopped.wait_for(lock, 500ms, [&] { return stop; }));
    });
    const auto stopWriting = [&] {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        stopped.notify_all();
        writer.join();
    };

    // Stored and checked only after stopWriting: an ASSERT here would return with the thread still
    // joinable, and its destructor would end the whole test program.
    const bool pictureShown = stream
                                  ->nextWhere([](const hw::QueuedFrame &frame) {
                                      return !FramePixels(frame).isTestPicture();
                                  },
                                              10s)
                                  .has_value();
    // Frames already queued would otherwise be counted as if they had arrived within the measured
    // time.
    stream->drain();
    const auto start = std::chrono::steady_clock::now();
    const size_t frames = stream->countFrames(4s);
    const double fps = frames / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stopWriting();
    std::printf("%.0f MB frame file renewed every 0.5 s: %.1f fps\n", large.size() / 1e6, fps);
    EXPECT_TRUE(pictureShown);
    // A little under 24 when the clock never waits for a decode; bound loose for a loaded machine.
    EXPECT_GE(fps, 15);
}

TEST_F(HalvioCameraTest, StopSendsNoFrameAfterThePassUnderWayAndStartResumes)
{
    writeFrameFile(encodeJpeg(64, 48, [](int, int) { return std::array<uint8_t, 4> { 90, 90, 90, 255 }; }));
    FrameFileOpens opens(frameFile_);
    auto stream = reader();
    ASSERT_TRUE(stream->next(3s));
    std::this_thread::sleep_for(1s);
    // One file read per frame, a little under 24 a second (bounds loose for a loaded machine).
    const size_t running = opens.take();
    EXPECT_GE(running, 12u);
    EXPECT_LE(running, 26u);

    ASSERT_TRUE(stream->stop());
    // Discards opens made up to the stop. At 24 a second, a loop still running would make about 7
    // in each 300 ms that follow; one is allowed for the pass under way, then none.
    opens.take();
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(opens.take(), 1u);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(opens.take(), 0u);

    ASSERT_TRUE(stream->start());
    EXPECT_TRUE(stream->next(3s));
}

TEST_F(HalvioCameraTest, QuickStopAndStartKeepsOneLoop)
{
    writeFrameFile(encodeJpeg(64, 48, [](int, int) { return std::array<uint8_t, 4> { 90, 90, 90, 255 }; }));
    FrameFileOpens opens(frameFile_);
    auto stream = reader();
    ASSERT_TRUE(stream->next(3s));
    ASSERT_TRUE(stream->stop());
    ASSERT_TRUE(stream->start());
    opens.take();
    std::this_thread::sleep_for(2s);
    // Two loops would read the file about 46 times a second.
    const size_t perTwoSeconds = opens.take();
    EXPECT_GE(perTwoSeconds, 24u);
    EXPECT_LE(perTwoSeconds, 52u);
}

TEST_F(HalvioCameraTest, TwoReadersKeepTheCameraRunningUntilBothStop)
{
    auto first = reader();
    // Has a connection of its own, so the camera sees two separate clients.
    auto second = std::make_unique<testsupport::StreamReader>(hw::HardwareConnection::create("second-reader"), device_,
                                                              device_.streams.at(0).id);
    ASSERT_TRUE(second->start());
    ASSERT_TRUE(first->next(3s) && second->next(3s));
    ASSERT_TRUE(first->stop());
    // Drops frames queued before the first reader stopped; only later ones prove that the camera
    // still runs.
    second->drain();
    EXPECT_GE(second->countFrames(1000ms), 12u);
}

TEST_F(HalvioCameraTest, IdentifiersAreNewInEveryProcess)
{
    // A copy, because startExtension overwrites device_.
    const testsupport::PublishedDevice before = device_;
    ASSERT_EQ(before.streams.size(), 1u);
    EXPECT_EQ(before.streams[0].name, "Halvio Camera Stream");
    EXPECT_NE(before.uid, before.streams[0].uid);

    extension_->terminate();
    // Without this wait, startExtension could find the old device still published under the same
    // name and compare it with itself.
    ASSERT_TRUE(testsupport::waitForDeviceGone(*connection_, "Halvio Camera", 5s));
    startExtension();
    ASSERT_EQ(device_.streams.size(), 1u);
    EXPECT_NE(device_.uid, before.uid);
    EXPECT_NE(device_.streams[0].uid, before.streams[0].uid);
}

} // namespace
