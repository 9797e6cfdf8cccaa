// The Tirnelo camera as camera applications and a producer see it, through a
// camera service of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "platform/camera/client/HardwareConnection.h"
#include "platform/media/FourCC.h"
#include "platform/media/SampleBuffer.h"
#include "tests/support/CameraProbe.h"
#include "tests/support/CameraServiceSession.h"

namespace {

using namespace std::chrono_literals;
namespace hw = camera::hardware;
using testsupport::readValue;

// Runs the camera extension as a child process beside a camera service started by the fixture,
// then checks what client connections observe. SetUp builds a fresh session, extension and
// connection for each test and waits until the device is published. Frames are received through a
// StreamReader on the source stream, while producer pictures go in through a buffer queue on the
// sink stream, normally over a separate connection. Tests tell producer pictures from standby by
// width or pixel values, and read the extension's standard error to learn which changes it logged.
// Pointers to pixels are used under a ReadLock.
constexpr uint32_t kTransformSelector = media::fourCC("xfrm");
// Both stream identifiers are written out here rather than read from the device, so a changed
// identifier fails the restart test.
constexpr char kSourceUID[] = "3D2C1B0A-9E8F-4A6B-8C7D-1E2F3A4B5C6D";
constexpr char kSinkUID[] = "6F5E4D3C-2B1A-4E9D-8C7B-6A5F4E3D2C1B";

// The standby bands from top to bottom: BGRA bytes in memory order, and the NV12 luma byte.
constexpr std::array<std::array<uint8_t, 4>, 8> kStandbyBgra { {
    { 36, 30, 30, 255 },
    { 140, 94, 46, 255 },
    { 160, 160, 58, 255 },
    { 75, 191, 106, 255 },
    { 65, 179, 224, 255 },
    { 54, 92, 207, 255 },
    { 92, 64, 160, 255 },
    { 36, 30, 30, 255 },
} };
// Indexed by the same band number as the BGRA table. Chroma needs no table, because
// expectStandbyPicture wants 128 in each chroma byte.
constexpr std::array<uint8_t, 8> kStandbyLuma { 32, 64, 96, 128, 160, 192, 224, 32 };

// Locks a received frame's pixels for reading while it lives.
class ReadLock {
public:
    explicit ReadLock(media::PixelBuffer &buffer) : buffer_(buffer)
    {
        // A failed lock is recorded without leaving the constructor, since gtest's fatal
        // assertions need a function that returns void.
        EXPECT_EQ(buffer_.lock(media::LockFlags::readOnly), media::BufferStatus::success);
    }
    ~ReadLock() { buffer_.unlock(media::LockFlags::readOnly); }
    // The stride comes from the buffer because rows may be padded beyond their pixels. y counts
    // rows of the given plane, so the chroma plane of a 720-row NV12 picture takes 0 to 359.
    const uint8_t *row(size_t plane, uint32_t y) const
    {
        return buffer_.baseAddressOfPlane(plane) + size_t { y } * buffer_.bytesPerRowOfPlane(plane);
    }

private:
    // Not owned: the frame that holds these pixels must outlive the lock.
    media::PixelBuffer &buffer_;
};

// A BGRA pixel, a luma byte or an interleaved Cb,Cr pair.
uint32_t bytesPerElement(uint32_t pixelFormat, size_t plane)
{
    if (pixelFormat == media::kPixelFormatBGRA)
        return 4;
    // Any format other than BGRA is treated as NV12. A picture 64 pixels wide then has 64 one-byte
    // luma elements and 32 two-byte chroma elements in a row.
    return plane == 0 ? 1 : 2;
}

// Nothing is checked here: the frame must carry a sample with an image buffer, and the caller
// keeps the frame for as long as it uses the reference.
media::PixelBuffer &pixelsOf(const hw::QueuedFrame &frame)
{
    return *frame.sample->imageBuffer();
}

// A cheap test that samples the first pixel of the top two bands. At 720 rows the second sample is
// row 90, the first one of band 1. Two different colours are needed, so a producer picture of one
// solid colour cannot pass for standby.
bool isStandby(const hw::QueuedFrame &frame)
{
    media::PixelBuffer &buffer = pixelsOf(frame);
    ReadLock lock(buffer);
    const uint8_t *top = lock.row(0, 0);
    if (buffer.pixelFormat() == media::kPixelFormatBGRA)
        return std::memcmp(top, kStandbyBgra[0].data(), 4) == 0
            && std::memcmp(lock.row(0, buffer.height() / 8), kStandbyBgra[1].data(), 4) == 0;
    return top[0] == kStandbyLuma[0] && lock.row(0, buffer.height() / 8)[0] == kStandbyLuma[1];
}

// Every pixel of every row against the band table.
void expectStandbyPicture(const hw::QueuedFrame &frame)
{
    media::PixelBuffer &buffer = pixelsOf(frame);
    ReadLock lock(buffer);
    const uint32_t height = buffer.height();
    for (uint32_t y = 0; y < height; ++y) {
        // Integer division maps rows to bands: with 720 rows, row 89 gives 712 / 720 = 0, row 90
        // gives 1 and row 719 gives 7. As y stays below height, the index cannot leave the table.
        const size_t band = size_t { y } * 8 / height;
        const uint8_t *row = lock.row(0, y);
        for (uint32_t x = 0; x < buffer.width(); ++x) {
            if (buffer.pixelFormat() == media::kPixelFormatBGRA) {
                // A fatal assertion returns from this helper at the first wrong pixel, which keeps
                // a bad picture from reporting hundreds of thousands of failures. The calling test
                // itself carries on.
                ASSERT_EQ(0, std::memcmp(row + x * 4, kStandbyBgra[band].data(), 4)) << "row " << y << " x " << x;
            } else {
                ASSERT_EQ(row[x], kStandbyLuma[band]) << "luma row " << y << " x " << x;
            }
        }
    }
    if (buffer.pixelFormat() != media::kPixelFormatBGRA) {
        for (uint32_t y = 0; y < buffer.heightOfPlane(1); ++y) {
            const uint8_t *row = lock.row(1, y);
            // The plane's width counts Cb,Cr pairs, hence the doubling: 640 pairs are 1280 bytes.
            // The value 128 is neutral chroma, so the NV12 bands are greys.
            for (uint32_t x = 0; x < buffer.widthOfPlane(1) * 2; ++x)
                ASSERT_EQ(row[x], 128) << "chroma row " << y << " byte " << x;
        }
    }
}

// Shared fixture holding the running service, the extension, an application's connection and a
// producer's connection. Its helpers act on device_, so a test that restarts the extension must
// refresh both extension_ and device_.
class TirneloCameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The session comes first because the extension is started through it; the device can be
        // found only once the extension has published it.
        session_ = std::make_unique<testsupport::CameraServiceSession>();
        extension_ = &session_->start("tirnelo-extension", { TIRNELO_EXTENSION_PATH });
        connection_ = hw::HardwareConnection::create("tirnelo-test");
        auto device = testsupport::waitForDevice(*connection_, "Tirnelo", 10s, 2);
        // A fatal failure in SetUp skips the test body, but TearDown still runs and prints both
        // logs.
        ASSERT_TRUE(device) << extension_->standardError();
        device_ = *device;
    }

    void TearDown() override
    {
        // The logs are fetched here because members, and with them the session, are destroyed
        // after TearDown. The null check on extension_ covers a SetUp that ended before the
        // extension was started.
        if (HasFailure() && session_) {
            std::cerr << "camera-service:\n"
                      << session_->service().standardError() << "tirnelo-extension:\n"
                      << (extension_ ? extension_->standardError() : std::string()) << std::endl;
        }
    }

    // Streams are told apart by position: index 0 is the source and index 1 the sink. The restart
    // test checks that order by name and identifier, and at() throws if a stream is absent.
    hw::ObjectID sourceStream() const { return device_.streams.at(0).id; }
    hw::ObjectID sinkStream() const { return device_.streams.at(1).id; }

    // An empty result means the property could not be read. It compares unequal to any number, so
    // EXPECT_EQ on a refused read fails cleanly instead of dereferencing nothing.
    std::optional<int32_t> readInt32(hw::ObjectID object, uint32_t selector)
    {
        return readValue<int32_t>(*connection_, object, { selector });
    }
    std::optional<uint32_t> readUInt32(hw::ObjectID object, uint32_t selector)
    {
        return readValue<uint32_t>(*connection_, object, { selector });
    }
    // The status is returned for the caller to judge, and success does not prove that the value
    // changed: a write to the sink's format index gives noError and still reads back as 0.
    camera::Status writeInt32(hw::ObjectID object, uint32_t selector, int32_t value)
    {
        return connection_->setPropertyData(object, { selector }, sizeof value, &value);
    }
    // Takes indexes outside the catalog too. The write is expected to succeed and the stored index
    // to be corrected, so 7 and -1 both read back as 0.
    void selectFormat(int32_t index)
    {
        ASSERT_EQ(writeInt32(sourceStream(), hw::kPropertyActiveFormatIndex, index), camera::Status::noError);
    }
    // The low two bits count quarter turns, 4 adds the mirror and 8 the flip; 6 is therefore 2 +
    // 4, a half turn with mirror. The property belongs to the device, not to a stream.
    void setTransform(int32_t packed)
    {
        ASSERT_EQ(writeInt32(device_.id, kTransformSelector, packed), camera::Status::noError);
    }

    // Without an argument the reader shares the fixture's connection; a test that needs a second,
    // independent application passes its own.
    std::unique_ptr<testsupport::StreamReader> reader(std::shared_ptr<hw::HardwareConnection> connection = {})
    {
        auto stream = std::make_unique<testsupport::StreamReader>(connection ? connection : connection_, device_,
                                                                  sourceStream());
        EXPECT_TRUE(stream->start());
        return stream;
    }

    // Starts the sink stream as a producer, a connection of its own as a producing application has.
    std::shared_ptr<hw::BufferQueue> startProducer()
    {
        // Kept in the fixture so the producer's connection outlasts this call and a test can stop
        // the sink through it. A second call would replace the first producer's connection.
        producer_ = hw::HardwareConnection::create("producer");
        std::shared_ptr<hw::BufferQueue> queue;
        EXPECT_EQ(producer_->copyBufferQueue(sinkStream(), {}, queue), camera::Status::noError);
        EXPECT_EQ(producer_->startStream(device_.id, sinkStream()), camera::Status::noError);
        return queue;
    }

    // Declared first and so destroyed last: the fixture lets go of both connections before the
    // session ends.
    std::unique_ptr<testsupport::CameraServiceSession> session_;
    // Borrowed from the reference that start returns, and replaced when a test starts the
    // extension again.
    testsupport::ChildProcess *extension_ = nullptr;
    std::shared_ptr<hw::HardwareConnection> connection_;
    std::shared_ptr<hw::HardwareConnection> producer_;
    testsupport::PublishedDevice device_;
};

// A producer picture whose every byte tells where it came from.
std::shared_ptr<media::SampleBuffer>
makeProducerFrame(uint32_t pixelFormat, uint32_t width, uint32_t height,
                  const std::function<uint8_t(size_t plane, uint32_t x, uint32_t y)> &byteAt)
{
    auto buffer = media::PixelBuffer::create(pixelFormat, width, height);
    EXPECT_TRUE(buffer);
    buffer->lock(media::LockFlags::readWrite);
    for (size_t plane = 0; plane < buffer->planeCount(); ++plane) {
        // The x passed to byteAt counts bytes, not pixels: a 64-pixel BGRA row runs from 0 to 255,
        // and the chroma row of a 64-pixel NV12 picture from 0 to 63. Padding after rowBytes is
        // left alone.
        const uint32_t rowBytes = buffer->widthOfPlane(plane) * bytesPerElement(pixelFormat, plane);
        for (uint32_t y = 0; y < buffer->heightOfPlane(plane); ++y) {
            uint8_t *row = buffer->baseAddressOfPlane(plane) + size_t { y } * buffer->bytesPerRowOfPlane(plane);
            for (uint32_t x = 0; x < rowBytes; ++x)
                row[x] = byteAt(plane, x, y);
        }
    }
    buffer->unlock(media::LockFlags::readWrite);
    auto description = media::VideoFormatDescription::forImageBuffer(*buffer);
    // The host time is taken once, when the sample is made. A test that enqueues the same sample
    // repeatedly therefore sends the same time stamp each time.
    return media::SampleBuffer::create(buffer, description,
                                       { media::Time::make(1, 30), media::hostTimeNow(), media::Time::invalid() })
        .sample;
}

TEST_F(TirneloCameraTest, NewDeviceAnswersItsProperties)
{
    EXPECT_EQ(readUInt32(device_.id, hw::kPropertyTransportType), media::fourCC("virt"));
    EXPECT_EQ(testsupport::readText(*connection_, device_.id, hw::kPropertyModel), "Tirnelo");
    EXPECT_EQ(testsupport::readText(*connection_, device_.id, hw::kPropertyManufacturer), "brenlowe");
    EXPECT_EQ(readInt32(device_.id, kTransformSelector), 0);
    // A property the device does not offer is refused without harm.
    EXPECT_FALSE(readInt32(device_.id, media::fourCC("nope")));

    EXPECT_EQ(readInt32(sourceStream(), hw::kPropertyActiveFormatIndex), 0);
    auto duration = readValue<hw::TimeRecord>(*connection_, sourceStream(), { hw::kPropertyFrameDuration });
    ASSERT_TRUE(duration);
    EXPECT_EQ(hw::toTime(*duration), media::Time::make(1, 30));

    EXPECT_EQ(readInt32(sinkStream(), hw::kPropertyActiveFormatIndex), 0);
    EXPECT_EQ(readUInt32(sinkStream(), hw::kPropertySinkBufferQueueSize), 1u);
    EXPECT_EQ(readUInt32(sinkStream(), hw::kPropertySinkBuffersRequiredForStartup), 1u);
    // The sink's format index cannot be changed.
    EXPECT_EQ(writeInt32(sinkStream(), hw::kPropertyActiveFormatIndex, 2), camera::Status::noError);
    EXPECT_EQ(readInt32(sinkStream(), hw::kPropertyActiveFormatIndex), 0);

    // Both streams offer the catalog in its order, 1/30 s each.
    const std::array<std::array<uint32_t, 3>, 4> catalog { {
        { media::kPixelFormatBGRA, 1280, 720 },
        { media::kPixelFormat420v, 1280, 720 },
        { media::kPixelFormatBGRA, 1920, 1080 },
        { media::kPixelFormat420v, 1920, 1080 },
    } };
    for (hw::ObjectID stream : { sourceStream(), sinkStream() }) {
        uint32_t size = 0;
        ASSERT_EQ(connection_->getPropertyDataSize(stream, { hw::kPropertyFormats }, size), camera::Status::noError);
        std::vector<hw::FormatDescriptionRecord> formats(size / sizeof(hw::FormatDescriptionRecord));
        uint32_t used = 0;
        ASSERT_EQ(connection_->getPropertyData(stream, { hw::kPropertyFormats }, size, used, formats.data()),
                  camera::Status::noError);
        // Fatal, because the loop below indexes both arrays with the same i.
        ASSERT_EQ(formats.size(), catalog.size());
        for (size_t i = 0; i < catalog.size(); ++i) {
            EXPECT_EQ(formats[i].pixelFormat, catalog[i][0]) << i;
            EXPECT_EQ(static_cast<uint32_t>(formats[i].width), catalog[i][1]) << i;
            EXPECT_EQ(static_cast<uint32_t>(formats[i].height), catalog[i][2]) << i;
            EXPECT_EQ(hw::toTime(formats[i].minFrameDuration), media::Time::make(1, 30)) << i;
            EXPECT_EQ(hw::toTime(formats[i].maxFrameDuration), media::Time::make(1, 30)) << i;
        }
    }
}

TEST_F(TirneloCameraTest, StreamsKeepTheirOrderAndIdentifiersAcrossRestarts)
{
    // The first pass checks the device from SetUp and restarts the extension; the second checks
    // the newly published device and leaves before another restart.
    for (int start = 0; start < 2; ++start) {
        ASSERT_EQ(device_.streams.size(), 2u);
        EXPECT_EQ(device_.uid, "B9E1C0F2-6A2E-4B7D-9C3A-2F1E7D4A5C6B");
        EXPECT_EQ(device_.streams[0].name, "Tirnelo.Video");
        EXPECT_EQ(device_.streams[0].uid, kSourceUID);
        EXPECT_EQ(device_.streams[1].name, "Tirnelo.Input");
        EXPECT_EQ(device_.streams[1].uid, kSinkUID);
        if (start == 1)
            break;
        // A copy, since device_ is overwritten below and the old object identifiers are still
        // needed for comparison.
        const testsupport::PublishedDevice before = device_;
        extension_->terminate();
        // The old device must disappear first, or the wait that follows could find it again and
        // prove nothing about the restart.
        ASSERT_TRUE(testsupport::waitForDeviceGone(*connection_, "Tirnelo", 5s));
        extension_ = &session_->start("tirnelo-extension", { TIRNELO_EXTENSION_PATH });
        auto device = testsupport::waitForDevice(*connection_, "Tirnelo", 10s, 2);
        ASSERT_TRUE(device);
        device_ = *device;
        EXPECT_EQ(device_.id, before.id);
        EXPECT_EQ(device_.streams[0].id, before.streams[0].id);
        EXPECT_EQ(device_.streams[1].id, before.streams[1].id);
    }
}

TEST_F(TirneloCameraTest, FormatChoicesAreMadeSafeAndLoggedOnlyWhenTheyChangeSomething)
{
    const std::string nv12 = "Active format -> 1920x1080 NV12 30fps";
    const std::string bgra = "Active format -> 1280x720 BGRA 30fps";

    selectFormat(3);
    EXPECT_EQ(readInt32(sourceStream(), hw::kPropertyActiveFormatIndex), 3);
    ASSERT_TRUE(extension_->waitForError(nv12, 2s));

    selectFormat(3); // no change: no line
    selectFormat(7); // outside the catalog: index 0
    EXPECT_EQ(readInt32(sourceStream(), hw::kPropertyActiveFormatIndex), 0);
    ASSERT_TRUE(extension_->waitForError(bgra, 2s));
    // The repeated choice of 3 was made before the choice that wrote the BGRA line. Once that line
    // is there, a second NV12 line would already have been written as well.
    EXPECT_EQ(testsupport::countOccurrences(extension_->standardError(), nv12), 1u);

    selectFormat(-1); // index 0 again: nothing changes
    EXPECT_EQ(readInt32(sourceStream(), hw::kPropertyActiveFormatIndex), 0);
    setTransform(0); // its line marks that the format line would have been written by now
    ASSERT_TRUE(extension_->waitForError("Output transform ->", 2s));
    EXPECT_EQ(testsupport::countOccurrences(extension_->standardError(), bgra), 1u);

    // The frame duration follows the chosen format: every catalog format is 1/30 s.
    auto duration = readValue<hw::TimeRecord>(*connection_, sourceStream(), { hw::kPropertyFrameDuration });
    ASSERT_TRUE(duration);
    EXPECT_EQ(hw::toTime(*duration), media::Time::make(1, 30));
}

TEST_F(TirneloCameraTest, TransformWritesAreReadBackDecodedAndLogged)
{
    struct Case {
        int32_t written;
        int32_t readBack;
        const char *logLine;
    };
    // 6 is 2 + 4 and 11 is 3 + 8. Values outside 0 to 15 become 0 as a whole instead of being cut
    // to four bits: -1 would otherwise read back as 15, which the last case rules out.
    const Case cases[] = {
        { 6, 6, "Output transform -> rotation 180, mirror true, flip false" },
        { 16, 0, "Output transform -> rotation 0, mirror false, flip false" },
        { 11, 11, "Output transform -> rotation 270, mirror false, flip true" },
        { -1, 0, "Output transform -> rotation 0, mirror false, flip false" },
    };
    size_t identityLines = 0;
    for (const Case &c : cases) {
        setTransform(c.written);
        EXPECT_EQ(readInt32(device_.id, kTransformSelector), c.readBack) << c.written;
        if (c.readBack == 0)
            ++identityLines;
        // Cases 16 and -1 log the same text, so the wait asks for one occurrence the first time
        // and two the second. Without the count, the line from 16 would satisfy the check for -1.
        EXPECT_TRUE(extension_->waitForError(c.logLine, 2s, c.readBack == 0 ? identityLines : 1)) << c.written;
    }
}

// The parameter is an index into the format catalog: 0 is BGRA and 1 is NV12, both 1280x720.
class StandbyPictureTest : public TirneloCameraTest, public ::testing::WithParamInterface<int32_t> { };

TEST_P(StandbyPictureTest, IsByteExactWithoutAProducer)
{
    const int32_t formatIndex = GetParam();
    // Index 0 is not written, so the BGRA run also checks the format a new device starts with.
    if (formatIndex != 0)
        selectFormat(formatIndex);
    auto stream = reader();
    auto frame = stream->next(3s);
    ASSERT_TRUE(frame);
    media::PixelBuffer &pixels = pixelsOf(*frame);
    EXPECT_EQ(pixels.width(), 1280u);
    EXPECT_EQ(pixels.height(), 720u);
    EXPECT_EQ(pixels.pixelFormat(), formatIndex == 0 ? media::kPixelFormatBGRA : media::kPixelFormat420v);
    expectStandbyPicture(*frame);
    // The producer test compares bare time stamp values, which makes sense only if frames share a
    // timescale.
    EXPECT_EQ(frame->sample->presentationTimeStamp().timescale, media::kNanosecondTimescale);
}

INSTANTIATE_TEST_SUITE_P(Formats, StandbyPictureTest, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param == 0 ? "BGRA" : "NV12"; });

TEST_F(TirneloCameraTest, ProducerFrameIsRepeatedOnEveryTickForOneSecondThenStandby)
{
    auto stream = reader();
    // Waits until frames are flowing, so that the time measured later does not include the start
    // of the stream.
    ASSERT_TRUE(stream->next(3s));
    auto producer = startProducer();
    // Smaller than the active format: it is sent at its own size.
    ASSERT_TRUE(
        producer->enqueue(makeProducerFrame(media::kPixelFormatBGRA, 640, 480, [](size_t, uint32_t x, uint32_t) {
            // Each fourth byte is alpha and stays opaque; the colour bytes are all 7, unlike any
            // standby band.
            return static_cast<uint8_t>(x % 4 == 3 ? 255 : 7);
        })));

    // The width identifies the source: producer pictures here are 640 wide, while standby has the
    // active format's 1280.
    auto first = stream->nextWhere([](const hw::QueuedFrame &frame) { return pixelsOf(frame).width() == 640; }, 3s);
    ASSERT_TRUE(first);
    size_t repeats = 1;
    int64_t previous = first->sample->presentationTimeStamp().value;
    std::optional<hw::QueuedFrame> standby;
    // Ends at the first picture of another width, or when no frame comes for 2 s. In the second
    // case standby stays empty and the assertion after the loop fails.
    while (auto frame = stream->next(2s)) {
        if (pixelsOf(*frame).width() != 640) {
            standby = frame;
            break;
        }
        ++repeats;
        // Each repeat carries the tick's own time.
        EXPECT_GT(frame->sample->presentationTimeStamp().value, previous);
        EXPECT_EQ(frame->sample->duration(), media::Time::make(1, 30));
        previous = frame->sample->presentationTimeStamp().value;
    }
    ASSERT_TRUE(standby);
    EXPECT_TRUE(isStandby(*standby));
    const double shownFor = (standby->hostTimeNs - first->hostTimeNs) / 1e9;
    EXPECT_GT(shownFor, 0.9);
    EXPECT_LT(shownFor, 1.5);
    // One second at 30 frames per second is about 30 ticks. The range of 20 to 36 leaves room for
    // lost frames and for a late switch to standby.
    EXPECT_GE(repeats, 20u);
    EXPECT_LE(repeats, 36u);
}

// Enqueues one picture every 20 ms until it is destroyed.
class Feeder {
public:
    Feeder(std::shared_ptr<hw::BufferQueue> queue, std::shared_ptr<media::SampleBuffer> frame)
        : thread_([this, queue = std::move(queue), frame = std::move(frame)] {
            while (feeding_) {
                // Every 20 ms is more often than the 33 ms tick, so a fresh picture is usually
                // waiting. The result is ignored because another attempt follows at once.
                queue->enqueue(frame);
                std::this_thread::sleep_for(20ms);
            }
        })
    {
    }
    ~Feeder()
    {
        feeding_ = false;
        // The thread reads feeding_ through this, so it must have ended before the members go
        // away.
        thread_.join();
    }

private:
    // Must stay declared before thread_: members are initialised in this order, and the thread
    // reads the flag as soon as it starts.
    std::atomic<bool> feeding_ { true };
    std::thread thread_;
};

TEST_F(TirneloCameraTest, StoppingTheSinkShowsStandbyOnTheNextTick)
{
    auto stream = reader();
    auto producer = startProducer();
    auto frame = makeProducerFrame(media::kPixelFormatBGRA, 320, 240,
                                   [](size_t, uint32_t, uint32_t) { return uint8_t { 200 }; });
    // Fed until the stop, so the newest producer frame is never near the one-second stall.
    std::atomic<bool> feeding { true };
    std::thread feeder([&] {
        while (feeding) {
            producer->enqueue(frame);
            std::this_thread::sleep_for(20ms);
        }
    });
    // Not a fatal assertion: returning here would destroy a thread that has not been joined, which
    // ends the whole test program.
    EXPECT_TRUE(stream->nextWhere([](const hw::QueuedFrame &f) { return pixelsOf(f).width() == 320; }, 3s));

    // The sink is stopped while the feeder is still running, so standby is caused by the stop and
    // not by a lack of pictures.
    EXPECT_EQ(producer_->stopStream(device_.id, sinkStream()), camera::Status::noError);
    const auto stopped = std::chrono::steady_clock::now();
    feeding = false;
    feeder.join();
    auto standby = stream->nextWhere([](const hw::QueuedFrame &f) { return pixelsOf(f).width() == 1280; }, 2s);
    ASSERT_TRUE(standby);
    EXPECT_TRUE(isStandby(*standby));
    // The limit lies below the one second after which a silent producer gives way to standby, so
    // that timeout cannot make this pass.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 800ms);
    // The pull the stop cut short ends without an error line.
    EXPECT_EQ(extension_->standardError().find("Sink consume error"), std::string::npos)
        << extension_->standardError();
}

// Every producer size change makes a new transform pool; the buffers of the
// old ones leave the service, so the extension is never over its limit.
TEST_F(TirneloCameraTest, ProducerSizeChangesUnderATransformKeepTheExtensionConnected)
{
    // A mirror makes the extension render each producer picture into a buffer of its own instead
    // of sending it on unchanged.
    setTransform(4);
    auto stream = reader();
    auto producer = startProducer();
    const std::shared_ptr<media::SampleBuffer> frames[] = {
        makeProducerFrame(media::kPixelFormatBGRA, 320, 240, [](size_t, uint32_t, uint32_t) { return uint8_t { 50 }; }),
        makeProducerFrame(media::kPixelFormatBGRA, 640, 480, [](size_t, uint32_t, uint32_t) { return uint8_t { 60 }; }),
    };
    // Alternates the two sizes for about 3.6 s, giving up to 119 size changes.
    for (int i = 0; i < 120; ++i) {
        producer->enqueue(frames[i % 2]);
        std::this_thread::sleep_for(30ms);
        // Lets go of the frames received so far, so the reader does not itself keep buffers of
        // earlier sizes in use.
        stream->drain();
    }
    EXPECT_EQ(session_->service().standardError().find("disconnecting"), std::string::npos)
        << session_->service().standardError();
    producer->enqueue(frames[1]);
    EXPECT_TRUE(stream->nextWhere([](const hw::QueuedFrame &f) { return pixelsOf(f).width() == 640; }, 2s));
}

// What is shown comes from one producer, the newest; when it stops, the one
// still started is pulled again instead of standby.
TEST_F(TirneloCameraTest, WhenTheNewerOfTwoProducersStopsTheOlderIsShownAgain)
{
    auto stream = reader();
    auto filled = [](uint8_t value) {
        return makeProducerFrame(media::kPixelFormatBGRA, 320, 240, [value](size_t, uint32_t, uint32_t) { return value; });
    };
    auto shows = [](uint8_t value) {
        return [value](const hw::QueuedFrame &f) {
            // The width is checked before any pixel, because row 120 and the solid fill are
            // properties of the 320x240 producer pictures.
            if (pixelsOf(f).width() != 320)
                return false;
            ReadLock lock(pixelsOf(f));
            return lock.row(0, 120)[0] == value;
        };
    };
    Feeder first(startProducer(), filled(90));
    ASSERT_TRUE(stream->nextWhere(shows(90), 3s));

    // Built by hand because startProducer would replace producer_, the connection on which the
    // first producer is still running.
    auto secondConnection = hw::HardwareConnection::create("second-producer");
    std::shared_ptr<hw::BufferQueue> secondQueue;
    ASSERT_EQ(secondConnection->copyBufferQueue(sinkStream(), {}, secondQueue), camera::Status::noError);
    ASSERT_EQ(secondConnection->startStream(device_.id, sinkStream()), camera::Status::noError);
    {
        // Confined to this block so the second producer's feeding ends right after its stop, while
        // the first feeder runs on to the end of the test.
        Feeder second(secondQueue, filled(170));
        EXPECT_TRUE(stream->nextWhere(shows(170), 3s));
        EXPECT_EQ(secondConnection->stopStream(device_.id, sinkStream()), camera::Status::noError);
    }
    ASSERT_TRUE(stream->nextWhere(shows(90), 2s)) << "the first producer is pulled again";
    stream->drain();
    // Half a second of frames, so a brief fall back to standby after the first producer's return
    // is caught too.
    for (int i = 0; i < 15; ++i) {
        auto frame = stream->next(1s);
        ASSERT_TRUE(frame);
        ASSERT_FALSE(isStandby(*frame)) << "frame " << i;
    }
}

// Where output pixel (x, y) of a width x height plane comes from.
enum class Expected { unchanged, mirror, flip, halfTurn };

// name becomes the test's suffix through the generator below, so it must be unique and made of
// letters, digits or underscores.
struct TransformCase {
    const char *name;
    uint32_t pixelFormat;
    int32_t packed;
    Expected expected;
};

class TransformRenderingTest : public TirneloCameraTest, public ::testing::WithParamInterface<TransformCase> { };

TEST_P(TransformRenderingTest, ProducerFramesComeOutPixelExact)
{
    const TransformCase &c = GetParam();
    // Unequal sides and a size well below the active format: the width of 64 marks producer
    // frames, and a swap of rows and columns would show.
    constexpr uint32_t width = 64, height = 48;
    // Every element differs from its neighbours; chroma bytes of a pair differ too.
    auto byteAt
        = [](size_t plane, uint32_t x, uint32_t y) { return static_cast<uint8_t>(plane * 101 + x * 3 + y * 7); };
    setTransform(c.packed);
    auto stream = reader();
    auto producer = startProducer();
    ASSERT_TRUE(producer->enqueue(makeProducerFrame(c.pixelFormat, width, height, byteAt)));
    auto frame = stream->nextWhere([](const hw::QueuedFrame &f) { return pixelsOf(f).width() == width; }, 3s);
    ASSERT_TRUE(frame);

    media::PixelBuffer &pixels = pixelsOf(*frame);
    // The active format is still index 0, BGRA, yet an NV12 producer picture must come out as
    // NV12.
    ASSERT_EQ(pixels.pixelFormat(), c.pixelFormat);
    ASSERT_EQ(pixels.height(), height);
    ReadLock lock(pixels);
    for (size_t plane = 0; plane < pixels.planeCount(); ++plane) {
        // Elements are moved whole.
        const uint32_t elementSize = bytesPerElement(c.pixelFormat, plane);
        const uint32_t planeWidth = pixels.widthOfPlane(plane), planeHeight = pixels.heightOfPlane(plane);
        for (uint32_t y = 0; y < planeHeight; ++y) {
            for (uint32_t x = 0; x < planeWidth; ++x) {
                // A half turn equals mirror and flip together, which is why it sets both flags.
                const bool mirrored = c.expected == Expected::mirror || c.expected == Expected::halfTurn;
                const bool flipped = c.expected == Expected::flip || c.expected == Expected::halfTurn;
                // For a mirrored 64-pixel BGRA row, output pixel 0 comes from pixel 63. Its bytes
                // are compared with source bytes 252 to 255 in that order, so a byte-wise reversal
                // that swaps the channels fails.
                const uint32_t sourceX = mirrored ? planeWidth - 1 - x : x;
                const uint32_t sourceY = flipped ? planeHeight - 1 - y : y;
                for (uint32_t byte = 0; byte < elementSize; ++byte) {
                    ASSERT_EQ(lock.row(plane, y)[x * elementSize + byte],
                              byteAt(plane, sourceX * elementSize + byte, sourceY))
                        << "plane " << plane << " x " << x << " y " << y << " byte " << byte;
                }
            }
        }
    }
}

// In the unchanged cases, 7 is three quarter turns plus mirror, and the mirror is not applied
// either. The value 14 is 2 + 4 + 8, where the reflections undo the half turn.
INSTANTIATE_TEST_SUITE_P(
    Transforms, TransformRenderingTest,
    ::testing::Values(TransformCase { "BgraMirror", media::kPixelFormatBGRA, 4, Expected::mirror },
                      TransformCase { "BgraFlip", media::kPixelFormatBGRA, 8, Expected::flip },
                      TransformCase { "BgraHalfTurn", media::kPixelFormatBGRA, 2, Expected::halfTurn },
                      TransformCase { "Nv12Mirror", media::kPixelFormat420v, 4, Expected::mirror },
                      TransformCase { "Nv12Flip", media::kPixelFormat420v, 8, Expected::flip },
                      TransformCase { "Nv12HalfTurn", media::kPixelFormat420v, 2, Expected::halfTurn },
                      // Quarter turns cannot be rendered; a half turn with both reflections is the identity.
                      TransformCase { "BgraQuarterTurn", media::kPixelFormatBGRA, 1, Expected::unchanged },
                      TransformCase { "Nv12ThreeQuarterTurnMirrored", media::kPixelFormat420v, 7, Expected::unchanged },
                      TransformCase { "BgraHalfTurnMirrorFlip", media::kPixelFormatBGRA, 14, Expected::unchanged }),
    [](const auto &info) { return std::string(info.param.name); });

// The extension's host times of `count` frames a reader receives; each
// picture is released as soon as its time is noted.
std::vector<uint64_t> frameTimes(testsupport::StreamReader &stream, size_t count)
{
    std::vector<uint64_t> times;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The deadline is tested between frames, so the call can last up to about 12 s. It may return
    // fewer times than asked for, and callers check the size.
    while (times.size() < count && std::chrono::steady_clock::now() < deadline)
        if (auto frame = stream.next(2s))
            times.push_back(frame->hostTimeNs);
    return times;
}

TEST_F(TirneloCameraTest, TwoReadersShareOneClockThatRunsUntilBothStop)
{
    auto first = reader();
    auto secondConnection = hw::HardwareConnection::create("second-reader");
    auto second = reader(secondConnection);
    ASSERT_TRUE(first->next(3s) && second->next(3s));

    // One clock: the two readers are sent the same frames, made at the same
    // moments. Two clocks would give them frames of different times. Read
    // from the frames themselves, so a loaded machine changes nothing.
    std::vector<uint64_t> secondTimes;
    // Both readers collect at the same time so that their 15 frames overlap; read one after the
    // other, they would share none. secondTimes may be touched again only after the join.
    std::thread counting([&] { secondTimes = frameTimes(*second, 15); });
    std::vector<uint64_t> firstTimes = frameTimes(*first, 15);
    counting.join();
    ASSERT_EQ(firstTimes.size(), 15u);
    ASSERT_EQ(secondTimes.size(), 15u);
    // set_intersection requires both ranges to be sorted.
    std::sort(firstTimes.begin(), firstTimes.end());
    std::sort(secondTimes.begin(), secondTimes.end());
    std::vector<uint64_t> shared;
    std::set_intersection(firstTimes.begin(), firstTimes.end(), secondTimes.begin(), secondTimes.end(),
                          std::back_inserter(shared));
    // Five of 15 is enough, because the readers may begin at different frames and each may miss
    // some.
    EXPECT_GE(shared.size(), 5u);

    // One reader stopping leaves the clock running for the other.
    ASSERT_TRUE(first->stop());
    // Discards frames that were waiting from before the first reader stopped, so the ten counted
    // next show that the clock still runs.
    second->drain();
    EXPECT_EQ(frameTimes(*second, 10).size(), 10u);

    // Both stopped and started again, it runs once more.
    ASSERT_TRUE(second->stop());
    auto third = reader();
    EXPECT_EQ(frameTimes(*third, 10).size(), 10u);
}

} // namespace
