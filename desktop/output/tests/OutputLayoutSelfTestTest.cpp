// "halvio-desktop --verify-output-layout" on screens of two sizes, each an
// Xvfb of its own with the program on a session bus of its own.

#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace halvio {
namespace {

using namespace std::chrono_literals;

// An X server with one screen of the given size; ends with the object.
class VirtualScreen {
public:
    VirtualScreen(const std::string &size, const std::filesystem::path &directory)
    {
        // -displayfd 1 prints the display number on standard output once it is ready.
        server_ = testsupport::ChildProcess::spawn(
            {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp"}, directory / "xvfb");
        for (int i = 0; i < 200 && display_.empty(); ++i) {
            const std::string out = server_->standardOutput();
            if (out.find('\n') != std::string::npos)
                display_ = ":" + out.substr(0, out.find('\n'));
            else
                std::this_thread::sleep_for(50ms);
        }
    }

    const std::string &display() const { return display_; }

private:
    std::unique_ptr<testsupport::ChildProcess> server_;
    std::string display_;
};

TEST(OutputLayoutSelfTest, PrintsTheFourLinesForTheScreen)
{
    const std::filesystem::path directory = std::filesystem::temp_directory_path()
        / ("halvio-layout-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    const std::pair<std::string, std::string> cases[] = {
        {"1280x1024", "Portrait native Output window: 405 x 720\n"
                      "Separate native controls window: 405 x 96\n"
                      "Native controls stay above normal windows and join Spaces: verified\n"
                      "After layout message, native Output window: 1280 x 720\n"},
        // 800 high leaves 704 above the strip.
        {"1280x800", "Portrait native Output window: 396 x 704\n"
                     "Separate native controls window: 396 x 96\n"
                     "Native controls stay above normal windows and join Spaces: verified\n"
                     "After layout message, native Output window: 1252 x 704\n"},
    };
    for (const auto &[size, expected] : cases) {
        VirtualScreen screen(size, directory);
        ASSERT_FALSE(screen.display().empty()) << "Xvfb did not start";
        // env replaces DISPLAY where the test's own display is set. Without the accessibility bridge no
        // accessibility daemon starts on the private bus and writes to the standard output it shares.
        auto program = testsupport::ChildProcess::spawn({"/usr/bin/env", "DISPLAY=" + screen.display(),
                                                         "HALVIO_LOG=stderr", HALVIO_PRIVATE_BUS_RUN,
                                                         HALVIO_DESKTOP_PATH, "--verify-output-layout"},
                                                        directory / ("run-" + size));
        const std::optional<int> status = program->waitForExit(60s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_EQ(*status, 0) << program->standardError();
        EXPECT_EQ(program->standardOutput(), expected) << size;
    }
    std::filesystem::remove_all(directory);
}

} // namespace
} // namespace halvio
