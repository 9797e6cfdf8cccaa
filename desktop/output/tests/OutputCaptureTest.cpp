// The product's main job end to end: the demo Output page in the real
// application drives both cameras of a real camera service.

#include "CameraServiceRun.h"
#include "LocalSiteTest.h"

#include "halvio/frames/HalvioCameraFrameRouter.h"
#include "halvio/testing/DesktopHarness.h"
#include "halvio/testing/MainLoop.h"

#include <platform/image/JpegDecoder.h>
#include <platform/log/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace halvio {
namespace {

using namespace std::chrono_literals;
using testing::DesktopHarness;
using testing::spinFor;
using testing::spinUntil;

// The demo page's fixed marks: green top left, blue bottom right, and the
// yellow bar that sweeps across the picture every two seconds.
bool near(const std::uint8_t *bgra, int red, int green, int blue, int tolerance = 40)
{
    return std::abs(bgra[2] - red) <= tolerance && std::abs(bgra[1] - green) <= tolerance
        && std::abs(bgra[0] - blue) <= tolerance;
}

bool showsThePage(const test::CameraPicture &picture)
{
    const int w = picture.width;
    const int h = picture.height;
    return near(picture.pixel(w / 32, h / 32), 0x00, 0xc8, 0x53) && near(picture.pixel(w - w / 32, h - h / 32), 0x29, 0x62, 0xff);
}

// Where the sweeping bar's left edge is in a picture's middle row; -1 when it is not there.
int sweepPosition(const platform::BgraImage &picture)
{
    const std::uint8_t *row = picture.data() + picture.bytesPerRow() * (picture.height() / 2);
    for (int x = 0; x < picture.width(); ++x)
        if (near(row + x * 4, 0xfb, 0xbf, 0x24, 30))
            return x;
    return -1;
}

using OutputCaptureTest = test::LocalSiteTest;

// Reads the camera on a thread of its own: the application works from this
// thread's main loop, which must keep running meanwhile.
std::optional<test::CameraPicture> readBesideTheApp(const test::CameraServiceRun &run, const std::string &camera,
                                                    std::chrono::milliseconds timeout)
{
    std::optional<test::CameraPicture> picture;
    std::atomic<bool> done = false;
    std::thread reader([&] {
        picture = test::readPicture(run, run.device(camera), showsThePage, timeout);
        done = true;
    });
    spinUntil([&] { return done.load(); }, timeout + 10s);
    reader.join();
    return picture;
}

TEST_F(OutputCaptureTest, TheDemoOutputPageFeedsBothCamerasAtItsRate)
{
    test::CameraServiceRun run({test::tirneloExtension(), test::halvioCameraExtension()});
    platform::LogCapture log;
    DesktopHarness app(environment("autostart=1&fps=24"));
    app.run([&] {
        ASSERT_TRUE(spinUntil([&] { return app.delegate().outputCapture().isRunning(); }, 30s));
        EXPECT_EQ(app.delegate().outputCapture().fps(), 24);

        // Pictures follow the page's animation in its order: the bar moves on, and goes back only where
        // its sweep starts again, every 2 s. A picture delivered late or twice out of turn would show as a
        // step back. How many frames a loaded machine's page draws is not asserted here; bench-output
        // measures the rate and the delay.
        struct Sweep {
            int last = 0;
            std::size_t movedOn = 0;
            std::size_t backwards = 0;
            std::chrono::steady_clock::time_point first;
            std::chrono::steady_clock::time_point latest;
        };
        std::mutex lock;
        Sweep sweep;
        app.delegate().cameraFrameRouter().setWriteHook([&](std::span<const std::uint8_t> jpeg) {
            platform::JpegDecoder decoder;
            auto picture = decoder.decode(jpeg);
            if (!picture)
                return;
            const int position = sweepPosition(picture.value());
            std::lock_guard guard(lock);
            sweep.latest = std::chrono::steady_clock::now();
            if (sweep.first == std::chrono::steady_clock::time_point{})
                sweep.first = sweep.latest;
            if (position > 0 && sweep.last > 0) {
                if (position > sweep.last)
                    ++sweep.movedOn;
                else if (position < sweep.last)
                    ++sweep.backwards;
            }
            sweep.last = position;
        });
        ASSERT_TRUE(spinUntil(
            [&] {
                {
                    std::lock_guard guard(lock);
                    if (sweep.movedOn < 30)
                        return false;
                }
                const std::vector<std::string> messages = log.messages();
                return std::any_of(messages.begin(), messages.end(), [](const std::string &line) {
                    return line.rfind("Halvio output capture:", 0) == 0;
                });
            },
            90s));
        app.delegate().cameraFrameRouter().setWriteHook(nullptr);
        const auto sweptSeconds = std::chrono::duration<double>(sweep.latest - sweep.first).count();
        EXPECT_LE(sweep.backwards, static_cast<std::size_t>(sweptSeconds / 2) + 2)
            << "pictures in which the bar went back, in " << sweptSeconds << " s";

        std::string metrics;
        for (const std::string &line : log.messages())
            if (line.rfind("Halvio output capture:", 0) == 0)
                metrics = line;
        long long requested = 0, skipped = 0, failures = -1;
        double actual = 0, average = 0;
        ASSERT_EQ(std::sscanf(metrics.c_str(),
                              "Halvio output capture: requested_fps=%lld actual_fps=%lf average_snapshot_ms=%lf "
                              "skipped_ticks=%lld failures=%lld",
                              &requested, &actual, &average, &skipped, &failures),
                  5)
            << metrics;
        EXPECT_EQ(requested, 24);
        // Never above the requested rate.
        EXPECT_GT(actual, 0) << metrics;
        EXPECT_LT(actual, 24.5) << metrics;
        EXPECT_EQ(failures, 0);

        const auto tirnelo = readBesideTheApp(run, "Tirnelo", 10s);
        ASSERT_TRUE(tirnelo) << "Tirnelo does not show the page";
        EXPECT_EQ(tirnelo->width, 1280);
        const auto halvioCamera = readBesideTheApp(run, "Halvio Camera", 10s);
        ASSERT_TRUE(halvioCamera) << "Halvio Camera does not show the page";
        EXPECT_EQ(halvioCamera->width, 640);
    });
}

TEST_F(OutputCaptureTest, APagePushingItsOwnJpegsFeedsBothCameras)
{
    test::CameraServiceRun run({test::tirneloExtension(), test::halvioCameraExtension()});
    DesktopHarness app(environment("autostart=1&fps=15&mode=push"));
    app.run([&] {
        const auto tirnelo = readBesideTheApp(run, "Tirnelo", 30s);
        ASSERT_TRUE(tirnelo) << "Tirnelo does not show the pushed frames";
        EXPECT_FALSE(app.delegate().outputCapture().isRunning()) << "no native capture in push mode";
        EXPECT_TRUE(std::filesystem::file_size(run.appGroupContainer() / kFrameFileName) > 0);
    });
}

} // namespace
} // namespace halvio
