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
