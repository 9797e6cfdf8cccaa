// The format a device is given for a camera, and which device carries which camera.
#include "platform/camera/v4l2/DeviceFormat.h"
#include "platform/camera/v4l2/DevicePaths.h"
#include "platform/camera/v4l2/LoopbackDevices.h"
#include "platform/media/FourCC.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace camera::v4l2 {
namespace {

using media::kPixelFormat420v;
using media::kPixelFormatBGRA;

// Checks the whole derived format: size, bytes per line, picture bytes and rate. YUYV takes two
// bytes a pixel, so 1280x720 gives 2560 bytes a line and 2560 * 720 = 1843200 in all. An odd width
// is rounded up before that: 17x9 becomes 18x9, with 36 bytes a line and 324 in total. 8192 is
// accepted in both directions, while 8193 in either one yields no format.
TEST(DeviceFormatTest, IsYuyvAtTheCameraSizeAndRate)
{
    struct Case {
        const char* name;
        feed::SourceFormat source;
        std::optional<DeviceFormat> expected;
    } cases[] = {
        {"720p at 30", {kPixelFormatBGRA, 1280, 720, 30, 1}, DeviceFormat {1280, 720, 2560, 1843200, 30, 1}},
        {"NTSC rate kept", {kPixelFormat420v, 640, 480, 30000, 1001}, DeviceFormat {640, 480, 1280, 614400, 30000, 1001}},
        {"no rate: 30", {kPixelFormatBGRA, 320, 240, 0, 1}, DeviceFormat {320, 240, 640, 153600, 30, 1}},
        {"odd width made even", {kPixelFormatBGRA, 17, 9, 24, 1}, DeviceFormat {18, 9, 36, 324, 24, 1}},
        {"one pixel", {kPixelFormatBGRA, 1, 1, 24, 1}, DeviceFormat {2, 1, 4, 4, 24, 1}},
        {"largest", {kPixelFormatBGRA, 8192, 8192, 30, 1}, DeviceFormat {8192, 8192, 16384, 134217728, 30, 1}},
        {"wider than a device takes", {kPixelFormatBGRA, 8193, 100, 30, 1}, std::nullopt},
        {"taller than a device takes", {kPixelFormatBGRA, 100, 8193, 30, 1}, std::nullopt},
        {"empty", {kPixelFormatBGRA, 0, 0, 30, 1}, std::nullopt},
    };
    // The case name is added to the failure message, since the loop reports every case from the
    // same line.
    for (const auto& c : cases)
        EXPECT_EQ(deviceFormatFor(c.source), c.expected) << c.name;
}

TEST(LoopbackDevicesTest, ACameraGoesToTheDeviceTheUserNamedElseToTheOneLabelledWithItsName)
{
    // Two devices share the label \"Twice\" to make that lookup ambiguous. /dev/video4 is the only
    // one with its flag set, and a configured camera is still expected to get it.
    const std::vector<LoopbackDevice> devices = {
        {"/dev/video2", "Tirnelo", false},
        {"/dev/video3", "Halvio Camera", false},
        {"/dev/video4", "Other Program", true},
        {"/dev/video5", "Twice", false},
        {"/dev/video6", "Twice", false},
    };
    // /dev/video9 is deliberately absent from the device list, so a configured path alone is not
    // enough to get a device.
    const std::map<std::string, std::string> configured = {
        {"Halvio Camera", "/dev/video4"}, {"Configured Away", "/dev/video9"}};
    struct Case {
        const char* camera;
        std::optional<std::string> expected;
    } cases[] = {
        {"Tirnelo", "/dev/video2"},
        {"Halvio Camera", "/dev/video4"}, // the user's choice wins over the label
        {"Configured Away", std::nullopt}, // named, but not a loopback device
        {"tirnelo", std::nullopt},         // labels match exactly
        {"Twice", std::nullopt},           // two devices: the user must say which
        {"Nobody", std::nullopt},
    };
    for (const auto& c : cases) {
        auto device = deviceForCamera(c.camera, devices, configured);
        // Reduces the result to its path, so that finding no device and finding the wrong one are
        // both covered by one comparison.
        EXPECT_EQ(device ? std::optional(device->path) : std::nullopt, c.expected) << c.camera;
    }
}

TEST(LoopbackDevicesTest, OnlyDevicesWithTheLoopbackAttributesAreOpened)
{
    // The process id in the name keeps test processes running at the same time out of each other's
    // directories.
    const auto root = std::filesystem::temp_directory_path() / ("camera-v4l2-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "sys" / "video0"); // a camera of another driver
    std::filesystem::create_directories(root / "sys" / "video1");
    // The temporary stream is destroyed at the end of the statement, which closes the file, so its
    // contents are written before the search below reads the tree.
    std::ofstream(root / "sys" / "video1" / "max_openers") << "10\n";
    std::filesystem::create_directories(root / "dev");
    // Neither is a device node, so even the loopback-looking one is left out once queried.
    std::ofstream(root / "dev" / "video0");
    std::ofstream(root / "dev" / "video1");
    EXPECT_TRUE(findLoopbackDevices((root / "sys").string(), (root / "dev").string()).empty());
    // A missing sysfs directory has to give an empty list, just like a directory without usable
    // devices.
    EXPECT_TRUE(findLoopbackDevices((root / "missing").string(), (root / "dev").string()).empty());
    // The checks above are EXPECTs, which carry on after a failure, so the directory is still
    // removed then.
    std::filesystem::remove_all(root);
}

TEST(DevicePathsTest, ReadsNameEqualsPathLinesAndNamesTheOnesItCannotRead)
{
    // Spaces and tabs around name and path are dropped. The fourth line has two equals signs and
    // is split at the second, so its name keeps the first one and the single backslash that the
    // escape stands for.
    const auto paths = parseDevicePaths("# which device shows which camera\n"
                                        "Tirnelo = /dev/video7\n"
                                        "  Halvio Camera\t=\t/dev/video8  \n"
                                        "Cam = equals\\back=/dev/video9\n"
                                        "\n"
                                        "No Path =\n"
                                        "= /dev/video3\n"
                                        "Relative = video4\n"
                                        "just words\n");
    const std::map<std::string, std::string> expected = {
        {"Tirnelo", "/dev/video7"}, {"Halvio Camera", "/dev/video8"}, {"Cam = equals\\back", "/dev/video9"}};
    EXPECT_EQ(paths.pathByCamera, expected);
    // The last four lines are the bad ones: no path, no name, a relative path and no equals sign.
    // This is an ASSERT because the next check indexes the list.
    ASSERT_EQ(paths.problems.size(), 4u);
    EXPECT_EQ(paths.problems[0], "line 6 is not \"camera name = /dev/videoN\": No Path =");
    // A file that does not exist reads as no configured cameras.
    EXPECT_TRUE(readDevicePaths("/nonexistent/camera-v4l2/devices").pathByCamera.empty());
}

} // namespace
} // namespace camera::v4l2
