// Frame delivery through the real camera service: the router and the sink client feeding the two
// camera extensions (and a probe extension that reports what its sink received), read back through
// the service's client side.
#include "CameraServiceRun.h"
#include "FrameTestSupport.h"

#include "halvio/frames/HalvioCameraFrameRouter.h"
#include "halvio/frames/TirneloFrameSink.h"

#include <platform/camera/client/HardwareConnection.h>
#include <platform/dispatch/ManualQueue.h>
#include <platform/dispatch/SerialQueue.h>
#include <platform/log/LogCapture.h>
#include <platform/media/FourCC.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace halvio {
namespace {

using namespace std::chrono_literals;
using camera::hardware::HardwareConnection;
using camera::hardware::ObjectID;
using test::CameraPicture;
using test::CameraServiceRun;

const test::CameraExtension kTirnelo = test::tirneloExtension();
const test::CameraExtension kHalvioCamera = test::halvioCameraExtension();
// Published as "TIRNELO": the sink client must find it whatever the letter case.
const test::CameraExtension kProbe = test::sinkProbeExtension();
const test::CameraExtension kThreeStreamProbe = test::threeStreamProbeExtension();

constexpr const char *kConnected = "Halvio is feeding the Tirnelo camera.";
constexpr const char *kConversionFailure = "Halvio could not convert a frame for Tirnelo.";

TirneloFrameSink::Connector connectorFor(std::shared_ptr<HardwareConnection> connection)
{
    return [connection] { return TirneloCMIOSink::open(connection); };
}

std::shared_ptr<TirneloFrameSink> liveSink(const std::shared_ptr<HardwareConnection> &connection)
{
    return TirneloFrameSink::create(std::make_shared<platform::SerialQueue>("tirnelo-test"), connectorFor(connection));
}

bool isRed(const std::uint8_t *bgra)
{
    return bgra[2] > 220 && bgra[1] < 40 && bgra[0] < 40;
}

bool isBlack(const std::uint8_t *bgra)
{
    return bgra[0] < 8 && bgra[1] < 8 && bgra[2] < 8;
}

bool isWhite(const std::uint8_t *bgra)
{
    return bgra[0] > 245 && bgra[1] > 245 && bgra[2] > 245;
}

// A number the probe publishes as a device property; -1 when it cannot be read.
std::int32_t probeNumber(HardwareConnection &connection, ObjectID device, const char (&selector)[5])
{
    return testsupport::readValue<std::int32_t>(connection, device, { media::fourCC(selector) }).value_or(-1);
}

TEST(FrameDelivery, ASubmittedFrameReachesBothCamerasAndAnEmptyOneNeither)
{
    CameraServiceRun run({ kTirnelo, kHalvioCamera });
    auto connection = run.connect();
    const testsupport::PublishedDevice tirnelo = run.device("Tirnelo");
    const testsupport::PublishedDevice halvioCamera = run.device("Halvio Camera");
    auto sink = liveSink(connection);
    auto router = HalvioCameraFrameRouter::create(sink, run.appGroupContainer(),
                                                  std::make_shared<platform::SerialQueue>("router-test"));
    auto anyPicture = [](const CameraPicture &) { return true; };

    router->submit(makeJpegBytes({}), 640, 640, 30);
    router->flush();
    sink->flush();
    EXPECT_FALSE(std::filesystem::exists(*router->appGroupFrameURL()));
    EXPECT_EQ(sink->statistics().framesSubmitted, 0u);
    // Halvio Camera keeps its colour bars (white first block, black last); Tirnelo its standby picture.
    const auto bars = test::readPicture(run, halvioCamera, anyPicture, 3s);
    ASSERT_TRUE(bars);
    EXPECT_TRUE(isWhite(bars->pixel(10, 10)));
    EXPECT_TRUE(isBlack(bars->pixel(630, 470)));
    const auto standby = test::readPicture(run, tirnelo, anyPicture, 3s);
    ASSERT_TRUE(standby);
    EXPECT_FALSE(standby->width == 640 && standby->height == 640);

    // 1920x1080 declared as 640x640: fitted to 640x360 with 140 black rows above and below.
    router->submit(test::solidJpeg(1920, 1080, 255, 0, 0, 82), 640, 640, 30);
    const auto letterboxed = test::readPicture(
        run, tirnelo, [](const CameraPicture &p) { return p.width == 640 && p.height == 640; }, 3s);
    ASSERT_TRUE(letterboxed) << "Tirnelo never showed the frame";
    for (int x = 0; x < 640; x += 32) {
        for (int y : { 0, 139, 500, 639 })
            EXPECT_TRUE(isBlack(letterboxed->pixel(x, y))) << x << "," << y;
        for (int y : { 142, 320, 497 })
            EXPECT_TRUE(isRed(letterboxed->pixel(x, y))) << x << "," << y;
    }

    // Halvio Camera stretches the file to fill 640x480: red to every corner.
    const auto stretched = test::readPicture(
        run, halvioCamera, [](const CameraPicture &p) { return isRed(p.pixel(320, 240)); }, 3s);
    ASSERT_TRUE(stretched) << "Halvio Camera never showed the frame";
    ASSERT_EQ(stretched->width, 640);
    ASSERT_EQ(stretched->height, 480);
    for (auto [x, y] : { std::pair { 0, 0 }, { 639, 0 }, { 0, 479 }, { 639, 479 } })
        EXPECT_TRUE(isRed(stretched->pixel(x, y))) << x << "," << y;
}

TEST(FrameDelivery, WithoutTirneloConnectionAttemptsAreThrottledAndFramesFlowOnceItStarts)
{
    CameraServiceRun run;
    auto connection = run.connect();
    platform::LogCapture logs;
    const JpegBytes frame = test::solidJpeg(640, 480, 0, 0, 255);

    // Five seconds of frames at 30 fps, on test time: attempts at 0 s, 2 s and 4 s, one line.
    platform::ManualClock clock;
    auto queue = std::make_shared<platform::ManualQueue>(clock);
    auto throttled = TirneloFrameSink::create(queue, connectorFor(connection));
    for (int i = 0; i < 150; ++i) {
        throttled->submit(frame, 640, 480, 30);
        queue->advance(std::chrono::microseconds(33'333));
    }
    EXPECT_EQ(throttled->statistics().connectionAttempts, 3u);
    EXPECT_EQ(throttled->statistics().framesSent, 0u);
    EXPECT_EQ(logs.count("Tirnelo frame output is unavailable: camera device was not found"), 1u);

    // A producer at 30 fps while Tirnelo starts: frames flow within one retry interval.
    auto sink = liveSink(connection);
    std::atomic<bool> producing = true;
    std::thread producer([&] {
        while (producing) {
            sink->submit(frame, 640, 480, 30);
            std::this_thread::sleep_for(33ms);
        }
    });
    run.start(kTirnelo);
    const auto published = std::chrono::steady_clock::now();
    const bool flowing = test::eventually([&] { return sink->statistics().framesSent > 0; }, 4s);
    const auto waited = std::chrono::steady_clock::now() - published;
    producing = false;
    producer.join();

    EXPECT_TRUE(flowing);
    // One retry interval, plus connecting and converting on a busy machine.
    EXPECT_LT(waited, 2800ms);
    EXPECT_EQ(logs.count(kConnected), 1u);
}

// When Tirnelo's extension ends, the sink client stops sending into nothing and connects again, as
// to a missing camera, once it is back.
TEST(FrameDelivery, WhenTirneloGoesAwayTheSinkConnectsAgainOnceItIsBack)
{
    CameraServiceRun run;
    testsupport::ChildProcess &first = run.start(kTirnelo);
    auto connection = run.connect();
    platform::LogCapture logs;
    auto sink = liveSink(connection);
    const JpegBytes frame = test::solidJpeg(640, 480, 0, 0, 255);
    std::atomic<bool> producing = true;
    std::thread producer([&] {
        while (producing) {
            sink->submit(frame, 640, 480, 30);
            std::this_thread::sleep_for(33ms);
        }
    });
    const bool flowing = test::eventually([&] { return sink->statistics().framesSent > 0; }, 4s);

    first.signal(SIGKILL);
    // Noticed, then one more attempt a retry interval later, which finds no camera.
    const bool retried = test::eventually([&] { return sink->statistics().connectionAttempts >= 2; }, 6s);
    const auto sentWhileAway = sink->statistics().framesSent;
    std::this_thread::sleep_for(500ms);
    const auto sentLater = sink->statistics().framesSent;

    run.start(kTirnelo);
    const bool flowingAgain
        = test::eventually([&] { return sink->statistics().framesSent > sentLater; }, 6s);
    producing = false;
    producer.join();

    EXPECT_TRUE(flowing);
    EXPECT_TRUE(retried);
    EXPECT_EQ(sentLater, sentWhileAway) << "nothing is sent while the camera is away";
    EXPECT_TRUE(flowingAgain);
    EXPECT_EQ(logs.count("Tirnelo frame output is unavailable: camera input stream stopped"), 1u);
}

TEST(FrameDelivery, ADeviceWithThreeStreamsIsRefused)
{
    CameraServiceRun run({ kThreeStreamProbe });
    platform::LogCapture logs;
    platform::ManualClock clock;
    auto queue = std::make_shared<platform::ManualQueue>(clock);
    auto sink = TirneloFrameSink::create(queue, connectorFor(run.connect()));

    sink->submit(test::solidJpeg(640, 480, 0, 0, 255), 640, 480, 30);
    queue->runPending();
    EXPECT_EQ(logs.count("Tirnelo frame output is unavailable: camera exposed 3 streams; expected the v0.0.7 "
                         "source/sink pair"),
              1u);
    EXPECT_EQ(sink->statistics().framesSent, 0u);
}

// The probe reports what its sink received; one service serves these tests.
class SinkProbeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { run_ = new CameraServiceRun({ kProbe }); }
    static void TearDownTestSuite()
    {
        delete run_;
        run_ = nullptr;
    }

    void SetUp() override
    {
        connection_ = run_->connect();
        probe_ = run_->device("TIRNELO").id;
    }

    std::int32_t received() const { return probeNumber(*connection_, probe_, "fcnt"); }

    static CameraServiceRun *run_;
    std::shared_ptr<HardwareConnection> connection_;
    ObjectID probe_ = 0;
    platform::ManualClock clock_;
    std::shared_ptr<platform::ManualQueue> queue_ = std::make_shared<platform::ManualQueue>(clock_);
};

CameraServiceRun *SinkProbeTest::run_ = nullptr;

TEST_F(SinkProbeTest, ClampsTheFrameRateIntoTheSampleDuration)
{
    auto sink = liveSink(connection_);
    const JpegBytes frame = test::solidJpeg(640, 480, 0, 0, 255);
    const struct {
        std::int64_t fps;
        std::int32_t timescale;
    } cases[] = { { 0, 1 }, { 120, 60 }, { 24, 24 }, { -5, 1 } };
    for (const auto &c : cases) {
        sink->submit(frame, 640, 480, c.fps);
        EXPECT_TRUE(test::eventually([&] { return probeNumber(*connection_, probe_, "fdur") == c.timescale; }, 2s))
            << "fps " << c.fps << " gave a duration of 1/" << probeNumber(*connection_, probe_, "fdur");
    }
}

TEST_F(SinkProbeTest, LogsEachRunOfConversionFailuresOnce)
{
    platform::LogCapture logs;
    auto sink = TirneloFrameSink::create(queue_, connectorFor(connection_));
    const JpegBytes frame = test::solidJpeg(640, 480, 0, 0, 255);
    auto submit = [&](std::int64_t side) {
        sink->submit(frame, side, side, 30);
        queue_->runPending();
    };

    submit(200);
    submit(200);
    EXPECT_EQ(logs.count(kConversionFailure), 1u);
    EXPECT_EQ(logs.count(kConnected), 1u);
    submit(640);
    EXPECT_EQ(sink->statistics().framesSent, 1u);
    submit(200);
    EXPECT_EQ(logs.count(kConversionFailure), 2u);
}

TEST_F(SinkProbeTest, RepeatsTheLastFrameEvery67msAfter100msOfSilence)
{
    auto sink = TirneloFrameSink::create(queue_, connectorFor(connection_));
    const JpegBytes frame = test::solidJpeg(640, 480, 0, 0, 255);
    const std::int32_t before = received();
    auto repeats = [&] { return sink->statistics().heldFramesRepeated; };
    // Each send reaches the probe before the test time moves on, so the one-entry queue has room.
    auto expectReceived = [&](std::int32_t count) {
        EXPECT_TRUE(test::eventually([&] { return received() == before + count; }, 2s))
            << "the probe received " << received() - before << " instead of " << count;
    };

    sink->submit(frame, 640, 480, 30);
    queue_->runPending();
    expectReceived(1);

    // The firing at 67 ms falls within the 100 ms of silence; repeats start at 134 ms, then every 67 ms.
    queue_->advance(133ms);
    EXPECT_EQ(repeats(), 0u);
    queue_->advance(1ms);
    EXPECT_EQ(repeats(), 1u);
    expectReceived(2);
    for (std::uint64_t n = 2; n <= 4; ++n) {
        queue_->advance(67ms);
        EXPECT_EQ(repeats(), n);
        expectReceived(static_cast<std::int32_t>(n) + 1);
    }

    // A fresh frame (at 335 ms) stops the repeats until the producer has been silent 100 ms again.
    sink->submit(frame, 640, 480, 30);
    queue_->runPending();
    expectReceived(6);
    queue_->advance(67ms);
    EXPECT_EQ(repeats(), 4u);
    queue_->advance(67ms);
    EXPECT_EQ(repeats(), 5u);
    expectReceived(7);
    EXPECT_EQ(sink->statistics().framesDropped, 0u);
}

TEST_F(SinkProbeTest, AStopLetsThePoolsGoAndTheRepeatsMakeOnlyWhatTheyNeed)
{
    auto sink = TirneloFrameSink::create(queue_, connectorFor(connection_));
    const JpegBytes frame = test::solidJpeg(640, 480, 0, 0, 255);
    const std::int32_t before = received();
    std::int32_t sent = 0;
    for (const std::int64_t side : { 4096, 1280, 640 }) {
        sink->submit(frame, side, side * 9 / 16, 30);
        queue_->runPending();
        ++sent;
        EXPECT_TRUE(test::eventually([&] { return received() == before + sent; }, 2s));
    }
    EXPECT_GE(sink->statistics().pooledBuffers, 3u) << "a pool for each size";

    sink->releaseUnusedMemory();
    queue_->runPending();
    EXPECT_EQ(sink->statistics().pooledBuffers, 0u);

    // The last frame is still held, at its own size.
    queue_->advance(134ms);
    EXPECT_EQ(sink->statistics().heldFramesRepeated, 1u);
    EXPECT_TRUE(test::eventually([&] { return received() == before + sent + 1; }, 2s));
    EXPECT_EQ(sink->statistics().pooledBuffers, 1u);
}

} // namespace
} // namespace halvio
