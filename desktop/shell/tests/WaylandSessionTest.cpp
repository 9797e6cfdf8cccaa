// halvio-desktop in Wayland sessions: headless Weston with Xwayland beside it, as GNOME and KDE run, and
// Weston alone. The layout self-test, the demo Output page feeding both cameras of a real camera service,
// and a screenshot of the Output window with its strip.

#include "CameraServiceRun.h"

#include "halvio/testing/PrivateSession.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/WestonSession.h"

#include <cairo.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace halvio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::WestonSession;

constexpr const char *kLimitations = "Halvio windows run without X";

// GDK's complaints about a missing seat or device, from the program itself rather than its web process.
// Where the compositor offers no seat at all, as headless Weston, GTK's and WebKit's own keymap lookups
// still complain about the keyboard; none of the program's lookups may.
constexpr const char *kMissingSeat = "GDK_IS_SEAT";

std::string programLines(const std::string &log)
{
    std::string lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("(halvio-desktop:", 0) == 0)
            lines += line + "\n";
    return lines;
}

void expectNoLookupOfAMissingPointer(const std::string &log)
{
    EXPECT_EQ(log.find("gdk_seat_get_pointer"), std::string::npos) << log;
    EXPECT_EQ(log.find("GDK_IS_DEVICE"), std::string::npos) << log;
}

struct Rgb {
    int red, green, blue;
};
// The demo page's corner marks and the Stop button's resting colour.
constexpr Rgb kPageGreen{0x00, 0xc8, 0x53};
constexpr Rgb kPageBlue{0x29, 0x62, 0xff};
constexpr Rgb kStopRed{184, 50, 65};

bool near(const std::uint8_t *bgra, Rgb colour, int tolerance = 40)
{
    return std::abs(bgra[2] - colour.red) <= tolerance && std::abs(bgra[1] - colour.green) <= tolerance
        && std::abs(bgra[0] - colour.blue) <= tolerance;
}

bool showsThePage(const test::CameraPicture &picture)
{
    const int w = picture.width;
    const int h = picture.height;
    return near(picture.pixel(w / 32, h / 32), kPageGreen) && near(picture.pixel(w - w / 32, h - h / 32), kPageBlue);
}

// True when some pixel of `png` has the colour.
bool contains(cairo_surface_t *png, Rgb colour)
{
    const int width = cairo_image_surface_get_width(png);
    const int stride = cairo_image_surface_get_stride(png);
    const std::uint8_t *data = cairo_image_surface_get_data(png);
    for (int y = 0; y < cairo_image_surface_get_height(png); ++y)
        for (int x = 0; x < width; ++x)
            if (near(data + y * stride + x * 4, colour, 12))
                return true;
    return false;
}

// True when the screenshot shows the page and the Stop button. Where they are is the window manager's
// choice: Weston's own places X11 windows where it likes, unlike GNOME's and KDE's.
bool showsThePageAndTheStopButton(const fs::path &file)
{
    cairo_surface_t *png = cairo_image_surface_create_from_png(file.c_str());
    bool shown = false;
    if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(png);
        shown = contains(png, kPageBlue) && contains(png, kStopRed);
    }
    cairo_surface_destroy(png);
    return shown;
}

class WaylandSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string unavailable;
        if (!testing::PrivateSession::start(&unavailable))
            GTEST_SKIP() << unavailable;
        if (!WestonSession::installed(true))
            GTEST_SKIP() << "weston and xwayland are not installed";
        char pattern[] = "/tmp/halvio-wayland-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // The program as a build tree lays it out, on the demo site (a local development build).
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "lib" / "halvio-desktop");
        fs::create_symlink(HALVIO_WEB_EXTENSIONS_DIR, root_ / "lib" / "halvio-desktop" / "web-extensions");
        std::error_code error;
        fs::create_hard_link(HALVIO_DESKTOP_PATH, program(), error);
        if (error)
            fs::copy_file(HALVIO_DESKTOP_PATH, program());
        site_ = ChildProcess::spawn({HALVIO_DEMO_SERVER_PATH, "--port", "0"}, root_ / "site");
        std::string url;
        ASSERT_TRUE(testsupport::eventually(
            [&] {
                const std::string out = site_->standardOutput();
                url = out.substr(0, out.find('\n'));
                return out.find('\n') != std::string::npos;
            },
            10s))
            << site_->standardError();
        std::ofstream(root_ / "bin" / "halvio-desktop.bundle.ini")
            << "[Bundle]\nCFBundleDisplayName=Halvio Desktop\nCFBundleShortVersionString=0.1.0\nCFBundleVersion=1\n"
            << "HalvioWebURL=" << url << "?autostart=1&fps=24\n";
    }

    void TearDown() override
    {
        site_.reset();
        std::error_code ignored;
        if (!root_.empty())
            fs::remove_all(root_, ignored);
    }

    fs::path program() const { return root_ / "bin" / "halvio-desktop"; }

    // The program in the Weston session, with nothing of the test's own display or backend choice.
    std::unique_ptr<ChildProcess> start(const WestonSession &weston, const std::vector<std::string> &arguments,
                                        const std::string &name, const std::vector<std::string> &extraEnvironment = {})
    {
        std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "GDK_BACKEND"};
        for (const std::vector<std::string> &entries : {weston.environment(), extraEnvironment})
            argv.insert(argv.end(), entries.begin(), entries.end());
        argv.insert(argv.end(),
                    {"HALVIO_LOG=stderr", "HALVIO_DISABLE_SYSTEM_EXTENSION_ACTIVATION=1", program().string()});
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return ChildProcess::spawn(argv, root_ / name);
    }

    // The demo Output page at 24 fps reaches both cameras; the program's standard error afterwards.
    std::string expectTheOutputPageFeedsBothCameras(const WestonSession &weston,
                                                    const std::function<void()> &whileRunning = {})
    {
        test::CameraServiceRun run({test::tirneloExtension(), test::halvioCameraExtension()});
        auto app = start(weston, {}, "app");
        const auto tirnelo = test::readPicture(run, run.device("Tirnelo"), showsThePage, 90s);
        EXPECT_TRUE(tirnelo) << "Tirnelo does not show the page\n" << app->standardError();
        EXPECT_EQ(tirnelo ? tirnelo->width : 0, 1280);
        const auto halvioCamera = test::readPicture(run, run.device("Halvio Camera"), showsThePage, 20s);
        EXPECT_TRUE(halvioCamera) << "Halvio Camera does not show the page\n" << app->standardError();
        if (whileRunning)
            whileRunning();
        EXPECT_TRUE(app->isRunning()) << app->standardError();
        app->terminate();
        return app->standardError();
    }

    fs::path root_;
    std::unique_ptr<ChildProcess> site_;
};

TEST_F(WaylandSessionTest, WithXwaylandTheStripFloatsAndTheOutputPageFeedsBothCameras)
{
    WestonSession weston({.xwayland = true});

    // Both variables set, as in a GNOME session: the program takes the X display.
    auto selfTest = start(weston, {"--verify-output-layout"}, "selftest");
    ASSERT_TRUE(selfTest->waitForExit(60s)) << "still running";
    EXPECT_EQ(selfTest->waitForExit(0s), 0) << selfTest->standardError();
    EXPECT_EQ(programLines(selfTest->standardError()).find(kMissingSeat), std::string::npos)
        << selfTest->standardError();
    EXPECT_EQ(selfTest->standardOutput(), "Portrait native Output window: 405 x 720\n"
                                          "Separate native controls window: 405 x 96\n"
                                          "Native controls stay above normal windows and join Spaces: verified\n"
                                          "After layout message, native Output window: 1280 x 720\n");

    const fs::path screenshot = fs::path(HALVIO_TEST_OUTPUT_DIR) / "output-window-xwayland.png";
    const std::string log = expectTheOutputPageFeedsBothCameras(weston, [&] {
        std::string whyNot;
        EXPECT_TRUE(testsupport::eventually(
            [&] { return weston.screenshot(screenshot, &whyNot) && showsThePageAndTheStopButton(screenshot); }, 20s))
            << "no Output window with its strip in " << screenshot << " " << whyNot;
    });
    EXPECT_EQ(programLines(log).find(kMissingSeat), std::string::npos) << log;
    EXPECT_EQ(log.find(kLimitations), std::string::npos) << log;
}

TEST_F(WaylandSessionTest, WithoutXTheOutputPageFeedsBothCamerasButTheSelfTestFails)
{
    WestonSession weston({.xwayland = false});

    // No X display, and a DISPLAY that names none: either way the program runs natively.
    for (const std::vector<std::string> &environment :
         {std::vector<std::string>{}, std::vector<std::string>{"DISPLAY=:" + std::to_string(9000 + getpid() % 1000)}}) {
        auto selfTest = start(weston, {"--verify-output-layout"}, "selftest", environment);
        ASSERT_TRUE(selfTest->waitForExit(60s)) << "still running";
        EXPECT_NE(selfTest->waitForExit(0s), 0);
        EXPECT_EQ(selfTest->standardOutput(), "");
        EXPECT_NE(selfTest->standardError().find(
                      "Output layout check failed: the strip does not stay above normal windows"),
                  std::string::npos)
            << selfTest->standardError();
        expectNoLookupOfAMissingPointer(selfTest->standardError());
    }

    const std::string log = expectTheOutputPageFeedsBothCameras(weston);
    expectNoLookupOfAMissingPointer(log);
    EXPECT_EQ(testsupport::countOccurrences(log, kLimitations), 1u) << log;
}

} // namespace
} // namespace halvio
