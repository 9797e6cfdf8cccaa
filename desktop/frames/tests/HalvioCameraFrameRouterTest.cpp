/*
 * Drives the camera frame router against a real temporary directory and reads latest-frame.jpg
 * back to see what it published. A submitted frame goes two ways: to the sink, which counts it
 * during the call, and to the write queue, where it becomes a file. The write queue is a real
 * serial queue, so tests must call waitForWrites before looking at the file or the log. The sink's
 * queue is manual and stands still until a test or the fixture's destructor runs it. Tests that
 * need a slow write block the first one inside the router's write hook and submit more frames
 * meanwhile.
 */
#include "FrameTestSupport.h"

#include "halvio/frames/HalvioCameraFrameRouter.h"
#include "halvio/frames/TirneloFrameSink.h"

#include <platform/dispatch/ManualQueue.h>
#include <platform/dispatch/SerialQueue.h>
#include <platform/image/JpegDecoder.h>
#include <platform/log/LogCapture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>
#include <cstring>

namespace halvio {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::SizeIs;

constexpr const char *kMissingContainer =
    "Halvio Camera App Group is unavailable; native camera frame forwarding is disabled for this build.";
// Only the start of the line is fixed; the reason for the failure follows it, so tests match this
// as a prefix.
constexpr const char *kWriteFailurePrefix = "Halvio could not publish a frame to its camera App Group: ";

// Copies the bytes into a plain vector so that they compare directly with what readFile returns.
// The pointer must not be null.
std::vector<std::uint8_t> bytesOf(const JpegBytes &jpeg)
{
    return *jpeg;
}

class FrameRouterTest : public ::testing::Test {
protected:
    ~FrameRouterTest() override
    {
        // The sink's queued work holds the sink; let it finish (no camera: it only logs).
        sinkQueue_->runPending();
    }

    std::shared_ptr<HalvioCameraFrameRouter> makeRouter(std::optional<fs::path> container)
    {
        return HalvioCameraFrameRouter::create(sink_, std::move(container), writeQueue_);
    }

    // Returns once every write queued so far has finished.
    void waitForWrites() { writeQueue_->sync([] {}); }

    // The count rises inside submit itself, so it can be read without running the sink's queue.
    std::uint64_t sinkSubmissions() const { return sink_->statistics().framesSubmitted; }

    // Declared first and so destroyed last: the directory outlives the queues and the sink.
    test::TemporaryDirectory directory_;
    platform::ManualClock clock_;
    std::shared_ptr<platform::ManualQueue> sinkQueue_ = std::make_shared<platform::ManualQueue>(clock_);
    // The connector opens the sink on a null connection, so these tests need no camera service.
    std::shared_ptr<TirneloFrameSink> sink_ =
        TirneloFrameSink::create(sinkQueue_, [] { return TirneloCMIOSink::open(nullptr); });
    std::shared_ptr<platform::SerialQueue> writeQueue_ = std::make_shared<platform::SerialQueue>("router-test");
};

TEST_F(FrameRouterTest, WritesExactlyTheJpegBytesAndIgnoresEmptyFrames)
{
    const fs::path container = directory_.path() / "group";
    auto router = makeRouter(container);
    ASSERT_EQ(router->appGroupFrameURL(), container / "latest-frame.jpg");
    const JpegBytes first = test::solidJpeg(1280, 720, 200, 10, 10);
    const JpegBytes second = test::solidJpeg(320, 240, 10, 200, 10);

    router->submit(first, 1280, 720, 30);
    waitForWrites();
    EXPECT_EQ(test::readFile(container / "latest-frame.jpg"), bytesOf(first));

    // Neither a null pointer nor an empty buffer may touch the file or reach the sink, so the
    // submission count stays at 1.
    router->submit(nullptr, 1280, 720, 30);
    router->submit(makeJpegBytes({}), 1280, 720, 30);
    waitForWrites();
    EXPECT_EQ(test::readFile(container / "latest-frame.jpg"), bytesOf(first));
    EXPECT_EQ(sinkSubmissions(), 1u);

    // Idle again after the first write, so a later frame schedules a write of its own.
    router->submit(second, 320, 240, 30);
    waitForWrites();
    EXPECT_EQ(test::readFile(container / "latest-frame.jpg"), bytesOf(second));
    EXPECT_EQ(sinkSubmissions(), 2u);
}

TEST_F(FrameRouterTest, FramesSubmittedDuringASlowWriteLeadToOneWriteOfTheNewest)
{
    const fs::path container = directory_.path() / "group";
    auto router = makeRouter(container);

    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> written;
    std::promise<void> writing;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The hook runs on the write queue and holds the mutex while it blocks. The test thread
    // therefore must not lock the mutex until it has fulfilled the release promise, or both would
    // wait forever.
    router->setWriteHook([&](std::span<const std::uint8_t> frame) {
        std::lock_guard guard(mutex);
        written.emplace_back(frame.begin(), frame.end());
        // Only the first write blocks; setting the promise a second time would throw.
        if (written.size() == 1) {
            writing.set_value();
            released.wait();
        }
    });

    const JpegBytes slow = test::solidJpeg(320, 240, 1, 2, 3);
    const JpegBytes a = test::solidJpeg(320, 240, 100, 0, 0);
    const JpegBytes b = test::solidJpeg(320, 240, 0, 100, 0);
    const JpegBytes c = test::solidJpeg(320, 240, 0, 0, 100);
    router->submit(slow, 320, 240, 30);
    // Waits until the first write is under way. Without this, a later frame could replace the slow
    // one before it was picked up, and the expected list would not hold.
    writing.get_future().wait();
    router->submit(a, 320, 240, 30);
    router->submit(b, 320, 240, 30);
    router->submit(c, 320, 240, 30);
    release.set_value();
    waitForWrites();

    std::lock_guard guard(mutex);
    // Four frames give two writes: a and b are each replaced while waiting, and c is what the
    // queue finds when the slow write ends. The sink still counts all four.
    EXPECT_THAT(written, ElementsAre(bytesOf(slow), bytesOf(c)));
    EXPECT_EQ(test::readFile(container / "latest-frame.jpg"), bytesOf(c));
    EXPECT_EQ(sinkSubmissions(), 4u);
}

// A solid picture of captured pixels, to be held in the file at jpegWidth x jpegHeight.
CapturedPicture solidPicture(int width, int height, std::uint8_t red, int jpegWidth, int jpegHeight)
{
    platform::BgraImage pixels(width, height);
    for (std::size_t i = 0; i < pixels.byteCount(); i += 4) {
        // The fourth byte is 0 here, not 255 as in solidJpeg, so the written picture must not
        // depend on it.
        const std::uint8_t bgrx[4] = {0, 0, red, 0};
        std::memcpy(pixels.data() + i, bgrx, 4);
    }
    return {std::make_shared<const platform::BgraImage>(std::move(pixels)), jpegWidth, jpegHeight};
}

// The file's picture: its size and the red of its middle pixel.
std::optional<std::tuple<int, int, int>> filePicture(const fs::path &file)
{
    const auto bytes = test::readFile(file);
    if (!bytes)
        return std::nullopt;
    platform::JpegDecoder decoder;
    auto picture = decoder.decode(*bytes);
    if (!picture)
        return std::nullopt;
    const platform::BgraImage &image = picture.value();
    // Steps by bytesPerRow because rows may be padded. For a 1280x720 picture this is row 360,
    // pixel 640, and its byte 2 is red.
    const std::uint8_t *middle = image.data() + image.bytesPerRow() * (image.height() / 2) + 4 * (image.width() / 2);
    return std::tuple{image.width(), image.height(), static_cast<int>(middle[2])};
}

// The first picture blocks in the hook while two more and an empty one arrive. Red 100 is replaced
// by red 250, and the empty picture must not displace that one, so two writes happen in all.
TEST_F(FrameRouterTest, CapturedPicturesAreEncodedOnTheRoutersQueueNewestOnly)
{
    const fs::path container = directory_.path() / "group";
    auto router = makeRouter(container);
    std::mutex mutex;
    std::vector<std::thread::id> writers;
    std::promise<void> writing;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    router->setWriteHook([&](std::span<const std::uint8_t>) {
        std::lock_guard guard(mutex);
        writers.push_back(std::this_thread::get_id());
        if (writers.size() == 1) {
            writing.set_value();
            released.wait();
        }
    });

    router->submit(solidPicture(320, 180, 50, 640, 360), 640, 360, 30);
    writing.get_future().wait();
    router->submit(solidPicture(320, 180, 100, 640, 360), 640, 360, 30);
    // The pixels are 160x90 but the file must come out at 1280x720, which shows that the requested
    // JPEG size decides, not the size of the pixels.
    router->submit(solidPicture(160, 90, 250, 1280, 720), 1280, 720, 30);
    router->submit(CapturedPicture{}, 1280, 720, 30);
    release.set_value();
    waitForWrites();

    std::lock_guard guard(mutex);
    ASSERT_EQ(writers.size(), 2u);
    EXPECT_NE(writers[1], std::this_thread::get_id());
    const auto picture = filePicture(container / "latest-frame.jpg");
    ASSERT_TRUE(picture);
    EXPECT_EQ(std::get<0>(*picture), 1280);
    EXPECT_EQ(std::get<1>(*picture), 720);
    // JPEG is lossy, so the red may come back anywhere from 247 to 253.
    EXPECT_NEAR(std::get<2>(*picture), 250, 3);
    EXPECT_EQ(sinkSubmissions(), 3u) << "every picture but the empty one goes to the sink at once";
}

TEST_F(FrameRouterTest, AStoppedCaptureLeavesNoPictureWithTheEncoder)
{
    const fs::path container = directory_.path() / "group";
    auto router = makeRouter(container);
    CapturedPicture large = solidPicture(1920, 1080, 50, 1920, 1080);
    // A second owner taken before the move, so the test can count who still holds the pixels.
    const std::shared_ptr<const platform::BgraImage> pixels = large.pixels;
    router->submit(std::move(large), 1920, 1080, 30);
    // Both queues are drained before the count is read; use_count is only dependable while no
    // other thread is taking or dropping a reference.
    sinkQueue_->runPending();
    waitForWrites();
    const long held = pixels.use_count();

    router->releaseCaptureMemory();
    waitForWrites();
    // Exactly one owner must have let go. The test's own pointer is part of both counts, so it
    // cancels out.
    EXPECT_EQ(pixels.use_count(), held - 1) << "the stream encoder still holds the last picture";

    // The next capture starts over, at its own size.
    router->submit(solidPicture(320, 180, 200, 320, 180), 320, 180, 30);
    waitForWrites();
    EXPECT_EQ(filePicture(container / "latest-frame.jpg"), std::make_tuple(320, 180, 200));
}

TEST_F(FrameRouterTest, WithoutAContainerFramesStillReachTheSinkAndOneLineIsLogged)
{
    // Capturing starts before the router is made, so a line logged during creation would be
    // counted too.
    platform::LogCapture logs;
    auto router = makeRouter(std::nullopt);
    EXPECT_FALSE(router->appGroupFrameURL());
    const JpegBytes frame = test::solidJpeg(320, 240, 9, 9, 9);

    for (int i = 0; i < 10; ++i) {
        router->submit(frame, 320, 240, 30);
        // Waiting after each frame keeps the ten from merging into fewer writes, so a line logged
        // per frame would show up as ten.
        waitForWrites();
    }
    EXPECT_EQ(sinkSubmissions(), 10u);
    EXPECT_EQ(logs.count(kMissingContainer), 1u);
    EXPECT_TRUE(fs::is_empty(directory_.path()));
}

TEST_F(FrameRouterTest, RecreatesARemovedContainerOnTheNextWrite)
{
    const fs::path container = directory_.path() / "groups" / "group";
    auto router = makeRouter(container);
    router->submit(test::solidJpeg(320, 240, 1, 1, 1), 320, 240, 30);
    waitForWrites();
    ASSERT_TRUE(fs::exists(container / "latest-frame.jpg"));

    // The parent goes too, so the router has to create the whole path again at write time, not
    // just the last directory.
    fs::remove_all(directory_.path() / "groups");
    const JpegBytes next = test::solidJpeg(320, 240, 2, 2, 2);
    router->submit(next, 320, 240, 30);
    waitForWrites();
    EXPECT_EQ(test::readFile(container / "latest-frame.jpg"), bytesOf(next));
}

TEST_F(FrameRouterTest, LogsAWriteFailureOncePerRunOfFailures)
{
    platform::LogCapture logs;
    // A file where the container's parent should be: the directory cannot be made.
    const fs::path blocker = directory_.path() / "blocked";
    const fs::path container = blocker / "group";
    // Clears whatever is at the path, including a container made by a successful write, and puts a
    // plain file there. The temporary stream closes at the end of the statement, so the file is in
    // place when block returns.
    auto block = [&] {
        fs::remove_all(blocker);
        std::ofstream(blocker) << "not a directory";
    };
    auto failureLines = [&] {
        std::vector<std::string> lines;
        for (const std::string &message : logs.messages())
            if (message.starts_with(kWriteFailurePrefix))
                lines.push_back(message);
        return lines;
    };
    auto router = makeRouter(container);
    const JpegBytes frame = test::solidJpeg(320, 240, 5, 5, 5);
    // Waiting each time gives every frame a write of its own; two frames merged into one write
    // would fail only once and prove nothing about repeated failures.
    auto submitAndWait = [&] {
        router->submit(frame, 320, 240, 30);
        waitForWrites();
    };

    block();
    submitAndWait();
    submitAndWait();
    ASSERT_THAT(failureLines(), SizeIs(1));
    // The line must say more than the prefix, that is, give a reason.
    EXPECT_GT(failureLines()[0].size(), std::string_view(kWriteFailurePrefix).size());

    // A successful write ends the run of failures, so the next failure is logged again: two
    // failures give one line, then a success, then one failure makes two lines.
    fs::remove(blocker);
    submitAndWait();
    EXPECT_EQ(test::readFile(container / "latest-frame.jpg"), bytesOf(frame));

    block();
    submitAndWait();
    EXPECT_THAT(failureLines(), SizeIs(2));
}

TEST_F(FrameRouterTest, ReplacesTheFileWithAnOwnerOnlyOneAndNeverWritesThroughALink)
{
    const fs::path container = directory_.path() / "group";
    fs::create_directories(container);
    const fs::path victim = directory_.path() / "victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, container / "latest-frame.jpg");

    // With the mask at 0 the process removes no permission bits, so the owner-only mode checked
    // below must come from the router. The mask is shared by the whole process, so it is put back
    // once the write is done.
    const mode_t previousMask = ::umask(0);
    auto router = makeRouter(container);
    const JpegBytes frame = test::solidJpeg(320, 240, 7, 7, 7);
    router->submit(frame, 320, 240, 30);
    waitForWrites();
    ::umask(previousMask);

    const fs::path file = container / "latest-frame.jpg";
    EXPECT_EQ(test::readFile(victim), (std::vector<std::uint8_t> { 'k', 'e', 'e', 'p' }));
    // symlink_status looks at the entry itself; a status that follows links would also accept a
    // link to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(test::readFile(file), bytesOf(frame));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The temporary file was renamed into place, nothing else is left behind.
    std::vector<fs::path> entries(fs::directory_iterator(container), fs::directory_iterator {});
    EXPECT_THAT(entries, ElementsAre(file));
}

TEST_F(FrameRouterTest, AConcurrentReaderSeesOnlyWholeFrames)
{
    const fs::path container = directory_.path() / "group";
    auto router = makeRouter(container);
    // Quality 100 and the larger size make this file much bigger than the other, so a write made
    // in place would more likely be caught half done.
    const JpegBytes large = test::solidJpeg(1920, 1080, 30, 60, 90, 100);
    const JpegBytes small = test::solidJpeg(320, 240, 90, 60, 30);
    // The file must exist before the reader starts, because the reader counts a missing file as a
    // partial one.
    router->submit(small, 320, 240, 30);
    waitForWrites();

    std::atomic<bool> done = false;
    std::atomic<int> reads = 0;
    std::atomic<int> partial = 0;
    std::thread reader([&] {
        while (!done) {
            std::optional<std::vector<std::uint8_t>> content = test::readFile(container / "latest-frame.jpg");
            if (!content || (*content != *large && *content != *small))
                ++partial;
            ++reads;
        }
    });
    for (int i = 0; i < 300; ++i) {
        // Even rounds send the large frame and odd rounds the small one. The declared size of 0x0
        // does not matter to the file, which gets the JPEG bytes as they are.
        router->submit(i % 2 ? small : large, 0, 0, 30);
        // Waiting every third round mixes finished writes with frames submitted while one may be
        // running. Rounds 0, 3 and 6 send large, small and large, so both contents do get written.
        if (i % 3 == 0)
            waitForWrites();
    }
    waitForWrites();
    done = true;
    reader.join();

    // Without at least one read, the check for partial frames would pass without having tested
    // anything.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(partial.load(), 0);
}

} // namespace
} // namespace halvio
