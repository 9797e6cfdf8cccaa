// halvio-desktop run as a process in each of its modes, against a machine of the test's own.
#include "desktop/media/tests/CaptureDeviceTest.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace halvio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CaptureDeviceSession;
using testing::CaptureDeviceTest;

const std::string kPreflightLines = "Halvio native media preflight complete.\n"
                                    "System-wide Halvio Camera/Microphone extensions are not installed by this utility.\n";

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
    std::chrono::steady_clock::duration took{};
};

class ProcessEntryTest : public CaptureDeviceTest {
protected:
    // halvio-desktop with these arguments and no display, so that any attempt at a window fails the run.
    ProgramRun run(const std::vector<std::string> &arguments)
    {
        std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", HALVIO_DESKTOP_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runProgram(argv);
    }

    ProgramRun runProgram(const std::vector<std::string> &argv)
    {
        const auto started = std::chrono::steady_clock::now();
        auto program = testsupport::ChildProcess::spawn(argv, machine_->session().directory() / ("run-" + std::to_string(runs_++)));
        ProgramRun result;
        result.status = program->waitForExit(60s).value_or(-1);
        result.took = std::chrono::steady_clock::now() - started;
        result.out = program->standardOutput();
        result.err = program->standardError();
        return result;
    }

    int runs_ = 0;
};

// Splits `text` at the first occurrence of `separator`, which the front keeps.
std::pair<std::string, std::string> splitAfter(const std::string &text, const std::string &separator)
{
    const size_t at = text.find(separator);
    if (at == std::string::npos)
        return {text, ""};
    return {text.substr(0, at + separator.size()), text.substr(at + separator.size())};
}

TEST_F(ProcessEntryTest, CaptureTestListsVideoFirstAndCountsBothDevices)
{
    machine_->startPipeWire();
    machine_->publishTirnelo();
    machine_->addMicrophone();

    const ProgramRun result = run({"--capture-test"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("Capture test failed"), std::string::npos) << result.err;

    // The listing: pretty-printed JSON with sorted keys, the camera before the microphone.
    auto [listingText, rest] = splitAfter(result.out, "\n" + kPreflightLines);
    ASSERT_FALSE(rest.empty()) << result.out;
    listingText.resize(listingText.size() - kPreflightLines.size() - 1);
    const json listing = json::parse(listingText, nullptr, false);
    ASSERT_TRUE(listing.is_array()) << result.out;
    EXPECT_EQ(listingText, listing.dump(2));
    EXPECT_NE(listingText.find(R"("mediaType": "video",
    "name": "Tirnelo",
    "uniqueID": ")" + std::string(CaptureDeviceSession::kTirnelo) + "\""), std::string::npos) << listingText;
    EXPECT_EQ(listing, json::parse(R"([
        {"mediaType": "video", "name": "Tirnelo", "uniqueID": ")" + std::string(CaptureDeviceSession::kTirnelo) + R"("},
        {"mediaType": "audio", "name": "Test Microphone", "uniqueID": "halvio-test-microphone"}])"));

    // Then the test's lines and the status, which counted both devices.
    auto [lines, statusText] = splitAfter(rest, "Halvio capture test started.\nCapture status:\n");
    EXPECT_EQ(lines, "Halvio capture test started.\nCapture status:\n");
    ASSERT_FALSE(statusText.empty()) << rest;
    statusText.pop_back(); // its line feed
    const json status = json::parse(statusText, nullptr, false);
    ASSERT_TRUE(status.is_object()) << rest;
    EXPECT_EQ(statusText, status.dump(2));
    EXPECT_EQ(status["cameraAvailable"], true);
    EXPECT_EQ(status["microphoneAvailable"], true);
    EXPECT_GT(status["videoFramesSent"].get<uint64_t>(), 0u);
    EXPECT_GT(status["audioFramesSent"].get<uint64_t>(), 0u);
    EXPECT_FALSE(status.contains("lastError"));
}

// Whether GStreamer's device provider of that name, asked on its own, lists a device of that display name.
bool providerLists(const char *providerName, const std::string &deviceName)
{
    gst_init(nullptr, nullptr);
    GstDeviceProvider *provider = gst_device_provider_factory_get_by_name(providerName);
    if (!provider)
        return false;
    bool found = false;
    GList *devices = gst_device_provider_get_devices(provider);
    for (GList *item = devices; item; item = item->next) {
        gchar *name = gst_device_get_display_name(GST_DEVICE(item->data));
        found = found || (name && deviceName == name);
        g_free(name);
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(provider);
    return found;
}

TEST_F(ProcessEntryTest, WherePipeWireRunsEachDeviceIsListedAndOpenedOnce)
{
    machine_->startPipeWire();
    machine_->startPulseServer();
    machine_->publishTirnelo();
    machine_->addMicrophone();
    // The microphone reaches the PulseAudio provider too, through PipeWire's PulseAudio server.
    ASSERT_TRUE(testsupport::eventually(
        [&] { return providerLists("pulsedeviceprovider", CaptureDeviceSession::kMicrophoneName); }, 10s));

    // Every device provider GStreamer has, as on a user's desktop: none is ranked out.
    const ProgramRun result = runProgram({"/usr/bin/env", "-u", "GST_PLUGIN_FEATURE_RANK", "-u", "DISPLAY", "-u",
                                          "WAYLAND_DISPLAY", HALVIO_DESKTOP_PATH, "--capture-test"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto [listingText, rest] = splitAfter(result.out, "]\n");
    EXPECT_EQ(json::parse(listingText, nullptr, false), json::parse(R"([
        {"mediaType": "video", "name": "Tirnelo", "uniqueID": ")" + std::string(CaptureDeviceSession::kTirnelo) + R"("},
        {"mediaType": "audio", "name": "Test Microphone", "uniqueID": "halvio-test-microphone"}])"))
        << result.out;
    // Capture opened both through PipeWire and counted them.
    const size_t statusAt = rest.find("Capture status:\n");
    ASSERT_NE(statusAt, std::string::npos) << result.out << result.err;
    const json status = json::parse(rest.substr(statusAt + 16), nullptr, false);
    EXPECT_EQ(status.value("microphoneAvailable", false), true) << rest;
    EXPECT_GT(status.value("audioFramesSent", 0u), 0u) << rest;
    EXPECT_GT(status.value("videoFramesSent", 0u), 0u) << rest;
}

TEST_F(ProcessEntryTest, WithoutDevicesTheListingIsEmptyAndTheCaptureTestFails)
{
    const std::string failure = "Capture test failed: No camera or microphone was found\n";
    ProgramRun result = run({"--capture-test"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "[]\n" + kPreflightLines);
    EXPECT_EQ(result.err, failure);

    // Without the listing, and still no application: the flags are checked independently.
    result = run({"--verify-output-layout", "--capture-test"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, failure);
}

TEST_F(ProcessEntryTest, AFlagWithAValueIsNotRecognised)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/with-session.sh)";
    // Not a capture test: the application starts and runs the layout self-test it was asked for, which ends it.
    const ProgramRun result = runProgram({HALVIO_PRIVATE_BUS_RUN, HALVIO_DESKTOP_PATH, "--capture-test=1", "--verify-output-layout"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("Portrait native Output window: ", 0), 0u) << result.out;
    EXPECT_EQ(result.out.find("Halvio capture test"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("Capture test failed"), std::string::npos) << result.err;
}

TEST_F(ProcessEntryTest, BothSelfTestsRunInTurnAndTheActivationIsWaitedFor)
{
    const ProgramRun result = run({"--activate-camera-extension", "--capture-test"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "[]\n" + kPreflightLines + "Submitted Halvio Camera extension activation request.\n");
    EXPECT_EQ(result.err.rfind("Capture test failed: No camera or microphone was found\n", 0), 0u) << result.err;
    // The service's answer, which the installer prints while the process waits.
    EXPECT_NE(result.err.find("Halvio Camera requires approval in System Settings."), std::string::npos) << result.err;
    EXPECT_GE(result.took, 8s);
}

} // namespace
} // namespace halvio
