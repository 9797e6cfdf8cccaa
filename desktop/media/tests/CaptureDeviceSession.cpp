// A private PipeWire with Tirnelo and a test microphone for the capture tests.
#include "desktop/media/tests/CaptureDeviceSession.h"

#include "tests/support/Eventually.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace halvio::testing {

using camera::pipewire::testing::findProgram;

// The last argument replaces a rank list already in the environment. The constructor calls this
// too, before it starts anything.
void seeOnlyPipeWireDevices()
{
    setenv("GST_PLUGIN_FEATURE_RANK", "v4l2deviceprovider:NONE,pulsedeviceprovider:NONE,alsadeviceprovider:NONE", 1);
}

CaptureDeviceSession::CaptureDeviceSession()
{
    seeOnlyPipeWireDevices();
    // The session's runtime directory is the only place a PipeWire daemon is looked for.
    unsetenv("PIPEWIRE_REMOTE");
    unsetenv("PIPEWIRE_RUNTIME_DIR");
    session_ = std::make_unique<testsupport::CameraServiceSession>();

    // The session manager's configuration and remembered choices are the test's own too: it makes no nodes
    // of the machine's sound cards and cameras, and a default chosen here is not kept for the user.
    const std::filesystem::path config = session_->directory() / "config";
    const std::filesystem::path state = session_->directory() / "state";
    // An output stream does not create missing directories and would fail silently, so the path
    // has to exist first.
    std::filesystem::create_directories(config / "wireplumber" / "main.lua.d");
    std::filesystem::create_directories(state);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // startPipeWire() brings up the session manager that reads it.
    std::ofstream(config / "wireplumber" / "main.lua.d" / "60-no-hardware.lua")
        << "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
}

// The daemon was built on the session, so it goes first. publisher_ only borrows a process the
// session started and needs no release.
CaptureDeviceSession::~CaptureDeviceSession()
{
    pipewire_.reset();
    session_.reset();
}

// The methods that wait for nodes use pipewire_ without a check, so this has to run before them.
void CaptureDeviceSession::startPipeWire()
{
    pipewire_ = std::make_unique<camera::pipewire::testing::PipeWireDaemon>(*session_);
    pipewire_->start();
}

void CaptureDeviceSession::publishTirnelo()
{
    session_->start("tirnelo-extension", {TIRNELO_EXTENSION_PATH});
    startPublisher();
    waitForCamera(kTirnelo);
}

void CaptureDeviceSession::publishTestCamera()
{
    session_->start("camera-test-extension", {testsupport::CameraServiceSession::testExtensionPath()});
    startPublisher();
    waitForCamera(kTestCamera);
}

// Does nothing while a publisher is held, so publishing both cameras, in either order, shares one
// process.
void CaptureDeviceSession::startPublisher()
{
    if (!publisher_)
        publisher_ = &session_->start("camera-pipewire", {CAMERA_PIPEWIRE_PATH});
}

void CaptureDeviceSession::withdrawCameras()
{
    if (publisher_)
        publisher_->terminate();
    // Forgetting the ended process lets startPublisher() launch a new one; otherwise
    // republishCameras() would start nothing and time out.
    publisher_ = nullptr;
    if (!pipewire_->waitForNodeGone(kTirnelo))
        throw std::runtime_error("Tirnelo's node stayed after its publisher ended");
}

void CaptureDeviceSession::republishCameras()
{
    // Only the publisher was ended, so the camera extension is not started again here.
    startPublisher();
    waitForCamera(kTirnelo);
}

void CaptureDeviceSession::stallCameras()
{
    // SIGSTOP cannot be caught, so the process freezes without cleaning up and its connection to
    // PipeWire stays open.
    if (publisher_)
        publisher_->signal(SIGSTOP);
}

void CaptureDeviceSession::resumeCameras()
{
    if (publisher_)
        publisher_->signal(SIGCONT);
}

void CaptureDeviceSession::waitForCamera(const std::string &nodeName)
{
    if (!pipewire_->waitForNode(nodeName, std::chrono::seconds(15)))
        throw std::runtime_error(nodeName + " was not published in PipeWire:\n" + diagnostics());
}

void CaptureDeviceSession::addMicrophone()
{
    // object.linger keeps the node after pw-cli, which made it, has ended.
    const std::string properties = std::string("{ factory.name=audiotestsrc library.name=audiotestsrc/libspa-audiotestsrc")
        + " node.name=" + kMicrophoneNodeName + " node.description=\"" + kMicrophoneName + "\""
        + " media.class=Audio/Source node.driver=true object.linger=true }";
    const auto made = session_->run({findProgram("pw-cli"), "create-node", "adapter", properties});
    // A successful exit of pw-cli is not enough; the node must also show up in PipeWire.
    if (made.exitStatus != 0 || !pipewire_->waitForNode(kMicrophoneNodeName))
        throw std::runtime_error("the test microphone was not made: " + made.output + made.errors);
}

void CaptureDeviceSession::startPulseServer()
{
    const std::string program = findProgram("pipewire-pulse");
    if (program.empty())
        throw std::runtime_error("pipewire-pulse is not installed (Debian: pipewire-pulse)");
    session_->start("pipewire-pulse", {program});
    // The server's socket appearing is taken as the sign that it is up, with a limit of 10
    // seconds.
    const std::filesystem::path socket = session_->directory() / "pulse" / "native";
    if (!testsupport::eventually([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(10)))
        throw std::runtime_error("pipewire-pulse did not start");
}

// Polls for up to 30 seconds until neither of the two nodes is in a state other than suspended. A
// node that is absent does not hold up the wait, so this also works after withdrawCameras(), when
// only the microphone is left.
void CaptureDeviceSession::waitUntilDevicesIdle()
{
    const bool idle = testsupport::eventually(
        [&] {
            for (const auto &node : pipewire_->nodes()) {
                const std::string name = node["info"]["props"].value("node.name", "");
                // A node that reports no state reads as an empty string and so counts as still
                // running.
                if ((name == kTirnelo || name == kMicrophoneNodeName) && node["info"].value("state", "") != "suspended") {
                    // Spaces out the polls, since each one fetches the node list again.
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    return false;
                }
            }
            return true;
        },
        std::chrono::seconds(30));
    if (!idle)
        throw std::runtime_error("the devices still run, with no stream of the test's own");
}

std::string CaptureDeviceSession::diagnostics() const
{
    // Empty when no publisher is held, as before the first publish and after withdrawCameras().
    return publisher_ ? "camera-pipewire:\n" + publisher_->standardError() : std::string();
}

} // namespace halvio::testing
