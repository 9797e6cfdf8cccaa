// The media coordinator and device discovery against a private PipeWire with Tirnelo published in it.
#include "desktop/media/tests/CaptureDeviceTest.h"
#include "halvio/media/CaptureDevices.h"
#include "halvio/media/HalvioMediaCoordinator.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace halvio {
namespace {

using namespace std::chrono_literals;
using testing::CaptureDeviceSession;
using testing::CaptureDeviceTest;

std::optional<MediaCaptureError> startAndWait(HalvioMediaCoordinator &coordinator)
{
    std::promise<std::optional<MediaCaptureError>> outcome;
    coordinator.start([&](std::optional<MediaCaptureError> error) { outcome.set_value(std::move(error)); });
    return outcome.get_future().get();
}

class MediaCoordinatorTest : public CaptureDeviceTest {};

TEST_F(MediaCoordinatorTest, WithoutDevicesStartFailsAndKeepsTheError)
{
    HalvioMediaCoordinator coordinator;
    const auto error = startAndWait(coordinator);
    ASSERT_TRUE(error);
    ASSERT_TRUE(std::holds_alternative<HalvioMediaError>(*error));
    EXPECT_EQ(std::get<HalvioMediaError>(*error).errorCase(), HalvioMediaError::Case::noDevices);
    EXPECT_EQ(localizedDescription(*error), "No camera or microphone was found");
    EXPECT_EQ(coordinator.status(), (HalvioMediaStatus{false, false, 0, 0, "No camera or microphone was found"}));
}

TEST_F(MediaCoordinatorTest, ACameraWithoutMicrophoneIsCountedAndRestartsWhereItStopped)
{
    machine_->startPipeWire();
    machine_->publishTirnelo();
    HalvioMediaCoordinator coordinator;
    ASSERT_FALSE(startAndWait(coordinator));
    ASSERT_TRUE(testsupport::eventually([&] { return coordinator.status().videoFramesSent > 0; }, 10s));
    // A second start while running changes nothing.
    ASSERT_FALSE(startAndWait(coordinator));

    coordinator.stop();
    const HalvioMediaStatus stopped = coordinator.status();
    EXPECT_TRUE(stopped.cameraAvailable);
    EXPECT_FALSE(stopped.microphoneAvailable);
    EXPECT_EQ(stopped.audioFramesSent, 0u);
    const nlohmann::json encoded = encodeMediaStatus(stopped);
    EXPECT_FALSE(encoded.contains("lastError")) << encoded;
    // Nothing arrives once the stop has run on the queue (a running camera sends every 33 ms).
    uint64_t settled = 0;
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            settled = coordinator.status().videoFramesSent;
            std::this_thread::sleep_for(300ms);
            return coordinator.status().videoFramesSent == settled;
        },
        10s));

    // Started again, the same camera and output count on.
    ASSERT_FALSE(startAndWait(coordinator));
    EXPECT_TRUE(testsupport::eventually([&] { return coordinator.status().videoFramesSent > settled; }, 10s));
    EXPECT_TRUE(coordinator.status().cameraAvailable);
}

// Whether both counters move on from where they are now.
bool bothCount(HalvioMediaCoordinator &coordinator)
{
    const HalvioMediaStatus before = coordinator.status();
    return testsupport::eventually(
        [&] {
            const HalvioMediaStatus now = coordinator.status();
            return now.videoFramesSent > before.videoFramesSent && now.audioFramesSent > before.audioFramesSent;
        },
        10s);
}

TEST_F(MediaCoordinatorTest, ARestartTakesTheDevicesPresentNow)
{
    machine_->startPipeWire();
    machine_->publishTirnelo();
    machine_->addMicrophone();
    HalvioMediaCoordinator coordinator;
    ASSERT_FALSE(startAndWait(coordinator));
    ASSERT_TRUE(bothCount(coordinator));

    // The camera goes away under a running capture; started again, the microphone alone counts on.
    machine_->withdrawCameras();
    coordinator.stop();
    machine_->waitUntilDevicesIdle();
    auto error = startAndWait(coordinator);
    ASSERT_FALSE(error) << localizedDescription(*error);
    HalvioMediaStatus status = coordinator.status();
    EXPECT_FALSE(status.cameraAvailable);
    EXPECT_TRUE(status.microphoneAvailable);
    EXPECT_FALSE(status.lastError) << *status.lastError;
    EXPECT_TRUE(testsupport::eventually(
        [&] { return coordinator.status().audioFramesSent > status.audioFramesSent + 10; }, 10s));

    // Back under the same name, it is taken again at the next start.
    machine_->republishCameras();
    coordinator.stop();
    machine_->waitUntilDevicesIdle();
    error = startAndWait(coordinator);
    ASSERT_FALSE(error) << localizedDescription(*error);
    status = coordinator.status();
    EXPECT_TRUE(status.cameraAvailable);
    EXPECT_TRUE(status.microphoneAvailable);
    EXPECT_FALSE(status.lastError);
    EXPECT_TRUE(bothCount(coordinator));
}

TEST_F(MediaCoordinatorTest, ADeviceThatDeliversNothingFailsTheStart)
{
    machine_->startPipeWire();
    machine_->publishTirnelo();
    machine_->addMicrophone();
    HalvioMediaCoordinator coordinator;
    ASSERT_FALSE(startAndWait(coordinator));
    ASSERT_TRUE(bothCount(coordinator));

    // Its node is still there, but the camera's process answers nothing any more.
    coordinator.stop();
    machine_->stallCameras();
    const auto error = startAndWait(coordinator);
    machine_->resumeCameras();
    ASSERT_TRUE(error);
    const std::string expected = "The camera \"Tirnelo\" delivered nothing within 5 seconds.";
    EXPECT_EQ(localizedDescription(*error), expected);
    EXPECT_EQ(coordinator.status().lastError, expected);

    // Not running: nothing is counted after the failure.
    const uint64_t audio = coordinator.status().audioFramesSent;
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(coordinator.status().audioFramesSent, audio);

    // Once the camera answers again, a start succeeds.
    machine_->waitUntilDevicesIdle();
    ASSERT_FALSE(startAndWait(coordinator));
    EXPECT_TRUE(bothCount(coordinator));
}

TEST_F(MediaCoordinatorTest, TheDefaultCameraIsTheOnePipeWireNames)
{
    machine_->startPipeWire();
    machine_->publishTirnelo();
    machine_->publishTestCamera();
    ASSERT_EQ(captureDevices(CaptureMediaType::video).size(), 2u);
    EXPECT_TRUE(captureDevices(CaptureMediaType::audio).empty());

    const std::string metadata = camera::pipewire::testing::findProgram("pw-metadata");
    for (const char *chosen : {CaptureDeviceSession::kTestCamera, CaptureDeviceSession::kTirnelo}) {
        SCOPED_TRACE(chosen);
        const auto set = machine_->session().run(
            {metadata, "0", "default.configured.video.source", std::string("{\"name\":\"") + chosen + "\"}", "Spa:String:JSON"});
        ASSERT_EQ(set.exitStatus, 0) << set.errors;
        // The session manager follows the user's choice with the default itself.
        EXPECT_TRUE(testsupport::eventually(
            [&] {
                const auto device = defaultCaptureDevice(CaptureMediaType::video);
                return device && device->uniqueID == chosen;
            },
            5s))
            << machine_->session().run({metadata}).output;
    }
}

} // namespace
} // namespace halvio
