// A machine of the test's own for camera and microphone capture: a private PipeWire daemon and session
// manager, the camera service with Tirnelo published as a PipeWire camera, and a test microphone node.
#pragma once

#include "platform/camera/pipewire/tests/PipeWireDaemon.h"
#include "tests/support/CameraServiceSession.h"

#include <memory>
#include <string>

namespace halvio::testing {

// GStreamer's device monitor consults only PipeWire in this process and in the programs it starts: the
// V4L2, PulseAudio and ALSA providers are ranked out (GST_PLUGIN_FEATURE_RANK), so no device of the machine
// the tests run on appears. Call before GStreamer is initialised in this process.
void seeOnlyPipeWireDevices();

class CaptureDeviceSession {
public:
    static constexpr const char *kMicrophoneNodeName = "halvio-test-microphone";
    static constexpr const char *kMicrophoneName = "Test Microphone";

    static constexpr const char *kTirnelo = "camera-service.B9E1C0F2-6A2E-4B7D-9C3A-2F1E7D4A5C6B";
    static constexpr const char *kTestCamera = "camera-service.7C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F";

    // A camera service in a private runtime directory, and nothing else: no PipeWire, so no devices. The
    // session manager, once started, makes no nodes for the machine's own hardware.
    CaptureDeviceSession();
    ~CaptureDeviceSession();

    // Starts PipeWire and its session manager in the private runtime directory.
    void startPipeWire();
    // Tirnelo, published as a PipeWire camera; returns once the node is there.
    void publishTirnelo();
    // The camera service's small test camera, "Test Camera", beside it.
    void publishTestCamera();
    // Ends the camera publisher, so that its cameras' nodes vanish as an unplugged camera's does; returns once
    // Tirnelo's node is gone. republishCameras() brings them back under the same names.
    void withdrawCameras();
    void republishCameras();
    // Stops the publisher's process (SIGSTOP) and lets it go on again: its nodes stay but deliver nothing.
    void stallCameras();
    void resumeCameras();
    // Returns once the session manager has suspended Tirnelo and the test microphone, which it does a few
    // seconds after their last stream has gone. The microphone (PipeWire's audiotestsrc node) restarted before
    // that reports "out of buffers" and sends nothing more until it is suspended, and the capture pipeline
    // then holds back the camera's frames too, so the tests restart capture only after this.
    void waitUntilDevicesIdle();
    // A PipeWire audio source that sends a test tone; returns once the node is there.
    void addMicrophone();
    // PipeWire's PulseAudio server (pipewire-pulse), as desktops run it: PulseAudio clients, GStreamer's
    // PulseAudio device provider among them, then see PipeWire's audio nodes too. Returns once it serves.
    void startPulseServer();

    testsupport::CameraServiceSession &session() { return *session_; }
    // What the started programs wrote to standard error, for a failure's message.
    std::string diagnostics() const;

private:
    void startPublisher();
    void waitForCamera(const std::string &nodeName);

    std::unique_ptr<testsupport::CameraServiceSession> session_;
    std::unique_ptr<camera::pipewire::testing::PipeWireDaemon> pipewire_;
    testsupport::ChildProcess *publisher_ = nullptr;
};

} // namespace halvio::testing
