// camera-pipewire against a real PipeWire daemon, session manager, camera
// service and test extension, with GStreamer's pipewiresrc as the consumer.
#include "platform/camera/pipewire/tests/PipeWireDaemon.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace camera::pipewire::testing {
namespace {

using namespace std::chrono_literals;
using testsupport::CameraServiceSession;
using testsupport::ChildProcess;

// The test extension's device UID, as its node name.
const std::string kNodeName = "camera-service.7C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F";
constexpr const char* kMicrophone = "camera-pipewire-test-microphone";

class PipeWireCameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (findProgram("pipewire").empty())
            GTEST_SKIP() << "the pipewire daemon is not installed (Debian: pipewire, pipewire-bin, wireplumber)";
        session_ = std::make_unique<CameraServiceSession>();
        daemon_ = std::make_unique<PipeWireDaemon>(*session_);
    }

    void TearDown() override
    {
        if (HasFailure() && publisher_)
            std::fprintf(stderr, "--- camera-pipewire\n%s", publisher_->standardError().c_str());
        consumer_.reset();
        daemon_.reset();
        session_.reset();
    }

    ChildProcess& startExtension(const std::vector<std::string>& environment = {})
    {
        return session_->start("camera-test-extension", {CAMERA_TEST_EXTENSION_PATH}, environment);
    }

    ChildProcess& startPublisher()
    {
        publisher_ = &session_->start("camera-pipewire", {CAMERA_PIPEWIRE_PATH});
        return *publisher_;
    }

    // Outstanding starts of the test camera's source stream.
    int readers()
    {
        auto answer = session_->client({"get", "Test Camera", "rdrs"});
        return answer.exitStatus == 0 ? std::atoi(answer.output.c_str()) : -1;
    }

    // A PipeWire audio source sending a test tone that drives its own graph, as a sound card does.
    void addMicrophone()
    {
        // object.linger keeps the node after pw-cli, which made it, has ended.
        const auto made = session_->run({findProgram("pw-cli"), "create-node", "adapter",
                                         "{ factory.name=audiotestsrc library.name=audiotestsrc/libspa-audiotestsrc"
                                         " node.name=" + std::string(kMicrophone)
                                             + " media.class=Audio/Source node.driver=true object.linger=true }"});
        ASSERT_EQ(made.exitStatus, 0) << made.output << made.errors;
        ASSERT_TRUE(daemon_->waitForNode(kMicrophone));
    }

    bool readersBecome(int count)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (readers() != count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    std::unique_ptr<CameraServiceSession> session_;
    std::unique_ptr<PipeWireDaemon> daemon_;
    std::unique_ptr<PipeWireConsumer> consumer_;
    ChildProcess* publisher_ = nullptr;
};

// Where the test extension's picture differs from what the frame holds:
// every luma (or BGRA) byte of row y is y * 255 / height, chroma bytes are
// 128, and the first eight bytes carry the frame number.
int pictureMismatches(const ReceivedFrame& frame)
{
    int mismatches = 0;
    const bool nv12 = frame.format == "NV12";
    const int rowBytes = nv12 ? frame.width : frame.width * 4;
    for (int y = 0; y < frame.height; ++y) {
        const uint8_t* row = frame.bytes.data() + frame.offsets[0] + size_t(y) * frame.strides[0];
        for (int x = (y == 0 ? 8 : 0); x < rowBytes; ++x)
            mismatches += row[x] != y * 255 / frame.height;
    }
    if (nv12) {
        for (int y = 0; y < (frame.height + 1) / 2; ++y) {
            const uint8_t* row = frame.bytes.data() + frame.offsets[1] + size_t(y) * frame.strides[1];
            for (int x = 0; x < (frame.width + 1) / 2 * 2; ++x)
                mismatches += row[x] != 128;
        }
    }
    return mismatches;
}

uint64_t frameNumber(const ReceivedFrame& frame)
{
    uint64_t number = 0;
    std::memcpy(&number, frame.bytes.data() + frame.offsets[0], sizeof number);
    return number;
}

TEST_F(PipeWireCameraTest, PublishesSourceStreamsAsCamerasThatFollowTheDevice)
{
    daemon_->start();
    auto& extension = startExtension();
    auto& publisher = startPublisher();

    auto node = daemon_->waitForNode(kNodeName);
    ASSERT_TRUE(node);
    const auto& props = (*node)["info"]["props"];
    EXPECT_EQ(props.value("media.class", ""), "Video/Source");
    EXPECT_EQ(props.value("media.role", ""), "Camera");
    EXPECT_EQ(props.value("media.category", ""), "Capture");
    EXPECT_EQ(props.value("node.description", ""), "Test Camera");
    const auto& formats = (*node)["info"]["params"]["EnumFormat"];
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].value("format", ""), "BGRA");
    EXPECT_EQ(formats[0]["size"], (nlohmann::json {{"width", 320}, {"height", 240}}));
    EXPECT_EQ(formats[0]["framerate"], (nlohmann::json {{"num", 30}, {"denom", 1}}));

    // Only the source stream is a camera; the sink stream is for producers.
    int cameras = 0;
    for (auto& each : daemon_->nodes())
        cameras += each["info"]["props"].value("media.role", "") == "Camera";
    EXPECT_EQ(cameras, 1);
    // Published is not watched: nobody reads the camera yet.
    EXPECT_EQ(readers(), 0);

    extension.terminate();
    EXPECT_TRUE(daemon_->waitForNodeGone(kNodeName));

    startExtension({"HALVIO_TEST_EXTENSION_NAME=Renamed Camera"});
    node = daemon_->waitForNode(kNodeName);
    ASSERT_TRUE(node);
    EXPECT_EQ((*node)["info"]["props"].value("node.description", ""), "Renamed Camera");

    EXPECT_EQ(publisher.terminate(), 0);
    EXPECT_TRUE(publisher.standardError().find("Stopping") != std::string::npos);
    EXPECT_TRUE(daemon_->waitForNodeGone(kNodeName));
}

// Halvio Camera keeps no active format index or frame duration: its only
// format is the one it runs, at that format's rate. (Its UID is new in each
// process, so its node is found by description.)
TEST_F(PipeWireCameraTest, ACameraWithoutAnActiveFormatIndexIsPublishedInItsFirstFormat)
{
    daemon_->start();
    session_->start("halvio-camera-extension", {HALVIO_CAMERA_EXTENSION_PATH});
    startPublisher();

    std::optional<nlohmann::json> node;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!node && std::chrono::steady_clock::now() < deadline) {
        for (auto& each : daemon_->nodes()) {
            if (each["info"]["props"].value("node.description", "") == "Halvio Camera"
                && each["info"]["params"].contains("EnumFormat"))
                node = each;
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(node);
    const auto& formats = (*node)["info"]["params"]["EnumFormat"];
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].value("format", ""), "BGRA");
    EXPECT_EQ(formats[0]["size"], (nlohmann::json {{"width", 640}, {"height", 480}}));
    EXPECT_EQ(formats[0]["framerate"], (nlohmann::json {{"num", 24}, {"denom", 1}}));
}

TEST_F(PipeWireCameraTest, ConsumerGetsTheCameraPictureAndTheCameraRunsOnlyWhileWatched)
{
    daemon_->start();
    startExtension();
    startPublisher();
    ASSERT_TRUE(daemon_->waitForNode(kNodeName));
    EXPECT_EQ(readers(), 0);

    consumer_ = std::make_unique<PipeWireConsumer>(kNodeName);
    auto first = consumer_->next(10s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->format, "BGRA");
    EXPECT_EQ(first->width, 320);
    EXPECT_EQ(first->height, 240);
    EXPECT_EQ(pictureMismatches(*first), 0);
    EXPECT_TRUE(readersBecome(1));

    // Live frames, not one picture repeated.
    auto later = consumer_->next();
    ASSERT_TRUE(later);
    EXPECT_GT(frameNumber(*later), frameNumber(*first));

    consumer_->stop();
    EXPECT_TRUE(readersBecome(0));

    // A second consumer starts the camera again.
    consumer_ = std::make_unique<PipeWireConsumer>(kNodeName);
    auto again = consumer_->next(10s);
    ASSERT_TRUE(again);
    EXPECT_EQ(pictureMismatches(*again), 0);
    consumer_.reset();
    EXPECT_TRUE(readersBecome(0));
}

// A camera application that closes the camera and opens it again at once (a reloaded video call) while it
// reads a microphone too: the camera's node and the microphone's still run from the last capture, and each
// restart gets pictures again. The microphone is read in a pipeline of its own: PipeWire's audiotestsrc node,
// restarted before the session manager has suspended it, reports "out of buffers" and sends nothing more, which
// in a shared pipeline would hold back the camera's pictures too (it plays only once every sink has a buffer).
TEST_F(PipeWireCameraTest, CaptureRestartedAtOnceBesideARunningMicrophoneGetsPicturesAgain)
{
    daemon_->start();
    startExtension();
    startPublisher();
    ASSERT_TRUE(daemon_->waitForNode(kNodeName));
    addMicrophone();

    constexpr int kRestarts = 8;
    int pictured = 0;
    std::unique_ptr<PipeWireAudioReader> microphone;
    for (int restart = 0; restart < kRestarts; ++restart) {
        consumer_.reset();
        microphone.reset();
        microphone = std::make_unique<PipeWireAudioReader>(kMicrophone);
        consumer_ = std::make_unique<PipeWireConsumer>(kNodeName);
        pictured += consumer_->next(5s).has_value();
    }
    EXPECT_EQ(pictured, kRestarts);
}

TEST_F(PipeWireCameraTest, OffersTheNewFormatWhenTheActiveFormatChanges)
{
    daemon_->start();
    startExtension();
    startPublisher();
    ASSERT_TRUE(daemon_->waitForNode(kNodeName));
    consumer_ = std::make_unique<PipeWireConsumer>(kNodeName);
    ASSERT_TRUE(consumer_->nextIn("BGRA", 10s));

    // The second format of the test camera: NV12 320 x 240.
    auto set = session_->client({"set", "Test Camera", "fmti", "1", "--stream", "0"});
    ASSERT_EQ(set.exitStatus, 0) << set.errors;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string offered;
    while (offered != "NV12" && std::chrono::steady_clock::now() < deadline) {
        auto node = daemon_->waitForNode(kNodeName);
        if (node && !(*node)["info"]["params"]["EnumFormat"].empty())
            offered = (*node)["info"]["params"]["EnumFormat"][0].value("format", "");
    }
    ASSERT_EQ(offered, "NV12");

    // The camera was given back with the old stream, and read again for the new consumer.
    consumer_ = std::make_unique<PipeWireConsumer>(kNodeName);
    auto nv12 = consumer_->nextIn("NV12", 10s);
    ASSERT_TRUE(nv12);
    EXPECT_EQ(nv12->width, 320);
    EXPECT_EQ(nv12->height, 240);
    EXPECT_EQ(pictureMismatches(*nv12), 0);
    EXPECT_TRUE(readersBecome(1));
}

TEST_F(PipeWireCameraTest, WaitsForPipeWireAndPublishesAgainAfterItRestarts)
{
    startExtension();
    auto& publisher = startPublisher();
    EXPECT_TRUE(publisher.waitForError("PipeWire is not running", 10s));

    daemon_->start();
    EXPECT_TRUE(daemon_->waitForNode(kNodeName, 15s));

    daemon_->stop();
    EXPECT_TRUE(publisher.waitForError("Lost the connection to PipeWire", 10s));
    daemon_->start();
    EXPECT_TRUE(daemon_->waitForNode(kNodeName, 15s));
    EXPECT_TRUE(publisher.isRunning());
}

} // namespace
} // namespace camera::pipewire::testing
