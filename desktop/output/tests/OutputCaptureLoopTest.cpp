// The capture loop on test time: validation and clamping, ticking, clipping,
// skipping while a picture is outstanding, and the metrics line.

#include "halvio/output/OutputCaptureLoop.h"

#include <platform/dispatch/ManualClock.h>
#include <platform/dispatch/ManualQueue.h>
#include <platform/log/LogCapture.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <new>

namespace halvio {
namespace {

using namespace std::chrono_literals;

// A view of a given size whose pictures arrive `latency` after each request
// (never, while `holdPictures` is set: the test completes them).
class TestSource final : public OutputCaptureSource {
public:
    explicit TestSource(platform::Queue &queue)
        : queue_(queue)
    {
    }

    std::optional<CaptureViewState> viewState() const override { return view; }

    // Records the request first, then fails, holds or schedules the picture, so requests also
    // counts attempts that throw and pictures that never arrive.
    void renderRegion(const CaptureRect &region, RenderCompletion completion) override
    {
        requests.push_back({region});
        if (throwOnRender)
            throw std::bad_alloc();
        if (holdPictures) {
            held.push_back(std::move(completion));
            return;
        }
        // The latency is fixed when the picture is requested, but failPictures is read when it
        // falls due, so setting the flag also fails a picture already on its way.
        queue_.asyncAfter(latency, [this, region, completion = std::move(completion)] {
            completion(failPictures ? std::nullopt
                                    : std::optional(picture(static_cast<int>(region.width),
                                                            static_cast<int>(region.height))));
        });
    }

    // Without a height the picture is 16:9, so 1280 gives 1280 * 9 / 16 = 720.
    static platform::BgraImage picture(int width, int height = 0)
    {
        platform::BgraImage image(width, height > 0 ? height : width * 9 / 16);
        std::memset(image.data(), 0x80, image.byteCount());
        return image;
    }

    struct Request {
        CaptureRect region;
    };
    std::optional<CaptureViewState> view = CaptureViewState{false, 1280, 720};
    // Shorter than the 33.3 ms tick at 30 fps, the fastest rate the loop keeps, so no tick is
    // skipped unless a test raises it or holds the pictures.
    platform::Duration latency = 5ms;
    bool holdPictures = false;
    bool failPictures = false;
    // Rendering fails the way an allocation does that cannot be had.
    bool throwOnRender = false;
    std::vector<Request> requests;
    // Completions not yet called, oldest first; a test delivers a picture by calling the front one
    // and then popping it.
    std::deque<RenderCompletion> held;

private:
    platform::Queue &queue_;
};

class OutputCaptureLoopTest : public ::testing::Test {
protected:
    struct Submitted {
        int pixelsWidth;
        int jpegWidth;
        int jpegHeight;
        std::int64_t width;
        std::int64_t height;
        std::int64_t fps;
    };

    // Declaration order matters from here to the loop: the queue is built on the clock, the source
    // on the queue, and the loop on both. The loop's callback appends to submitted, which
    // therefore has to be constructed before the loop and destroyed after it.
    platform::ManualClock clock{std::chrono::hours(1)};
    platform::ManualQueue queue{clock};
    TestSource source{queue};
    std::vector<Submitted> submitted;
    std::shared_ptr<OutputCaptureLoop> loop =
        OutputCaptureLoop::create(queue, source, [this](CapturedPicture picture, std::int64_t w, std::int64_t h,
                                                        std::int64_t fps) {
            submitted.push_back({picture.pixels->width(), picture.jpegWidth, picture.jpegHeight, w, h, fps});
        });
    platform::LogCapture log;

    // Returns the metrics lines logged since the fixture was built, not just the new ones, so
    // tests index into the list to tell the first window from the second.
    std::vector<std::string> metricsLines() const
    {
        std::vector<std::string> lines;
        for (const std::string &message : log.messages())
            if (message.rfind("Halvio output capture:", 0) == 0)
                lines.push_back(message);
        return lines;
    }
};

TEST_F(OutputCaptureLoopTest, ClampsWhatItStoresAndIgnoresEmptyRequests)
{
    struct Case {
        CaptureRect rect;
        std::int64_t width, height, fps;
        bool starts;
        std::int64_t storedWidth, storedHeight, storedFPS;
        platform::Duration interval;
    };
    // Sizes are held to 240..4096 and rates to 1..30, so 5000x3000 at 60 is stored as 4096x3000 at
    // 30, with a tick of 1 s / 30 cut to whole nanoseconds. A zero or negative size is refused
    // instead of being raised to 240: the loop does not start, its interval stays 0 and its size
    // reads 640x480.
    const Case cases[] = {
        {{0, 0, 640, 360}, 100, 100, 0, true, 240, 240, 1, 1s},
        {{0, 0, 640, 360}, 5000, 3000, 60, true, 4096, 3000, 30, 33'333'333ns},
        {{0, 0, 640, 360}, 1280, 720, -5, true, 1280, 720, 1, 1s},
        {{0, 0, 640, 360}, 0, 720, 24, false, 640, 480, 24, 0s},
        {{0, 0, 640, 360}, 1280, -1, 24, false, 640, 480, 24, 0s},
        {{0, 0, 0, 360}, 1280, 720, 24, false, 640, 480, 24, 0s},
        {{0, 0, 640, -1}, 1280, 720, 24, false, 640, 480, 24, 0s},
    };
    for (const Case &c : cases) {
        // A new loop for each row keeps stored values from leaking into the next. It can do
        // without a callback because the stop comes before the clock moves, while the picture is
        // still 5 ms away.
        auto fresh = OutputCaptureLoop::create(queue, source, nullptr);
        fresh->startOutputPageCapture(c.rect, c.width, c.height, c.fps);
        EXPECT_EQ(fresh->isRunning(), c.starts);
        EXPECT_EQ(fresh->width(), c.storedWidth);
        EXPECT_EQ(fresh->height(), c.storedHeight);
        EXPECT_EQ(fresh->fps(), c.storedFPS);
        EXPECT_EQ(fresh->tickInterval(), c.interval);
        fresh->stopOutputPageCapture();
        queue.runPending();
    }
}

TEST_F(OutputCaptureLoopTest, TicksAtTheFirstRateAndDeclaresTheLatest)
{
    loop->startOutputPageCapture({0, 0, 1280, 720}, 1280, 720, 30);
    EXPECT_EQ(source.requests.size(), 1u) << "one tick at once";
    queue.advance(1s);
    // The tick at the start plus 30 more: 30 * 33,333,333 ns falls just short of 1 s, so the last
    // one is included.
    EXPECT_EQ(source.requests.size(), 31u);
    ASSERT_FALSE(submitted.empty());
    EXPECT_EQ(submitted.back().fps, 30);

    // A second start updates the rectangle, size and declared rate, not the ticks.
    loop->startOutputPageCapture({10, 20, 640, 360}, 640, 360, 10);
    queue.advance(1s);
    // 31 + 30: the second start neither changes the 30 fps timer nor adds a tick of its own, which
    // would make 62.
    EXPECT_EQ(source.requests.size(), 61u);
    EXPECT_EQ(source.requests.back().region, (CaptureRect{10, 20, 640, 360}));
    EXPECT_EQ(submitted.back().fps, 10);
    EXPECT_EQ(submitted.back().width, 640);
    EXPECT_EQ(submitted.back().height, 360);
    // The region's own pixels, to be held in the file at the requested width.
    EXPECT_EQ(submitted.back().pixelsWidth, 640);
    EXPECT_EQ(submitted.back().jpegWidth, 640);
    EXPECT_EQ(submitted.back().jpegHeight, 360);

    queue.advance(9s);
    const auto lines = metricsLines();
    ASSERT_EQ(lines.size(), 1u);
    // The declared rate is the latest one, 10, while the measured rate still shows the 30 fps
    // timer of the first start.
    EXPECT_NE(lines[0].find("requested_fps=10 actual_fps=30."), std::string::npos) << lines[0];

    loop->stopOutputPageCapture();
    const std::size_t before = source.requests.size();
    queue.advance(2s);
    EXPECT_EQ(source.requests.size(), before);
}

TEST_F(OutputCaptureLoopTest, ClipsToTheViewAndTakesNothingOutsideItOrWhileHidden)
{
    loop->startOutputPageCapture({-100, 600, 1280, 720}, 1280, 720, 24);
    ASSERT_EQ(source.requests.size(), 1u);
    // Horizontally -100..1180 is cut to 0..1180. Vertically 600..1320 is cut to 600..720, leaving
    // a height of 120.
    EXPECT_EQ(source.requests[0].region, (CaptureRect{0, 600, 1180, 120}));
    loop->stopOutputPageCapture();
    queue.advance(1s);

    // Wholly outside: no pictures and no metrics, however long.
    loop->startOutputPageCapture({1280, 0, 100, 100}, 640, 480, 24);
    // The region begins exactly at the view's right edge, 1280, so the overlap is empty. Eleven
    // seconds would be enough for a metrics line if one were due.
    queue.advance(11s);
    EXPECT_EQ(source.requests.size(), 1u);
    loop->stopOutputPageCapture();

    loop->startOutputPageCapture({0, 0, 640, 360}, 640, 360, 24);
    // The start has already made its immediate request, the second in this test; hiding the view
    // only affects the ticks that follow.
    source.view->hidden = true;
    queue.advance(11s);
    source.view.reset(); // the Output web view is gone
    queue.advance(11s);
    EXPECT_EQ(source.requests.size(), 2u);
    EXPECT_TRUE(metricsLines().empty());
}

TEST_F(OutputCaptureLoopTest, SkipsTicksWhileAPictureIsOutstandingAndCountsFailures)
{
    source.latency = 100ms; // longer than the 1/24 s tick
    loop->startOutputPageCapture({0, 0, 1280, 720}, 1280, 720, 24);
    queue.advance(10s);
    source.failPictures = true;
    queue.advance(1s);
    const auto lines = metricsLines();
    ASSERT_EQ(lines.size(), 1u);
    // Each 100 ms picture covers the next two ticks; the third starts a new one.
    long long requested = 0, skipped = 0, failures = -1;
    double actual = 0, average = 0;
    ASSERT_EQ(std::sscanf(lines[0].c_str(),
                          "Halvio output capture: requested_fps=%lld actual_fps=%lf average_snapshot_ms=%lf "
                          "skipped_ticks=%lld failures=%lld",
                          &requested, &actual, &average, &skipped, &failures),
              5)
        << lines[0];
    EXPECT_EQ(requested, 24);
    // At 24 fps a tick comes every 41.7 ms. A picture requested at 0 ms is outstanding at 41.7 and
    // 83.3 and done by 125, so one tick in three takes a picture: 24 / 3 = 8 per second, with
    // about 160 of 240 ticks skipped in 10 s.
    EXPECT_NEAR(actual, 8.0, 0.11);
    EXPECT_NEAR(average, 100.0, 0.01);
    EXPECT_NEAR(skipped, 160, 1);
    EXPECT_EQ(failures, 0);

    queue.advance(10s);
    const auto later = metricsLines();
    ASSERT_EQ(later.size(), 2u);
    // Failed pictures do not count as frames, so a window in which each one fails reports a rate
    // of zero and a failure count above it.
    EXPECT_NE(later[1].find("actual_fps=0.0"), std::string::npos) << later[1];
    EXPECT_EQ(later[1].find(" failures=0"), std::string::npos) << later[1];
}

TEST_F(OutputCaptureLoopTest, WritesMetricsAfterTenSecondsAndRestartsTheWindow)
{
    loop->startOutputPageCapture({0, 0, 1280, 720}, 1280, 720, 24);
    queue.advance(9'990ms);
    EXPECT_TRUE(metricsLines().empty());
    // Moves to 10.04 s, just past the ten-second window.
    queue.advance(50ms);
    ASSERT_EQ(metricsLines().size(), 1u);
    EXPECT_EQ(metricsLines()[0].rfind("Halvio output capture: requested_fps=24 actual_fps=24.", 0), 0u)
        << metricsLines()[0];
    EXPECT_NE(metricsLines()[0].find(" average_snapshot_ms=5.0 skipped_ticks=0 failures=0"), std::string::npos);
    queue.advance(9s);
    EXPECT_EQ(metricsLines().size(), 1u) << "the window restarted";
    // The total is now 20.14 s, past the end of a second window that began shortly after 10 s; at
    // 19.04 s it was still open.
    queue.advance(1'100ms);
    EXPECT_EQ(metricsLines().size(), 2u);
}

TEST_F(OutputCaptureLoopTest, AStopDiscardsTheOutstandingPictureAndRestartsNeverPileUpPictures)
{
    source.holdPictures = true;
    loop->startOutputPageCapture({0, 0, 1280, 720}, 4096, 720, 30);
    ASSERT_EQ(source.held.size(), 1u);
    EXPECT_TRUE(loop->isSnapshotInFlight());

    // A burst of stops and starts asks for no further picture while one is outstanding.
    for (int i = 0; i < 1000; ++i) {
        loop->stopOutputPageCapture();
        loop->startOutputPageCapture({0, 0, 1280, 720}, 4096, 720, 30);
    }
    EXPECT_EQ(source.held.size(), 1u);
    loop->stopOutputPageCapture();
    EXPECT_FALSE(loop->isRunning());

    // The picture asked for before the stop arrives after it, and goes nowhere.
    source.held.front()(TestSource::picture(1280));
    source.held.pop_front();
    EXPECT_TRUE(submitted.empty());
    // The late picture is dropped but must still clear the in-flight mark, or no later start could
    // ask for a picture.
    EXPECT_FALSE(loop->isSnapshotInFlight());
    // Shows that none of the 1001 starts left a timer running after the last stop.
    queue.advance(2s);
    EXPECT_TRUE(source.held.empty());

    // The next start takes a picture at once; a failed picture is no frame.
    loop->startOutputPageCapture({0, 0, 1280, 720}, 1280, 720, 24);
    ASSERT_EQ(source.held.size(), 1u);
    source.held.front()(std::nullopt);
    source.held.pop_front();
    EXPECT_TRUE(submitted.empty());
    EXPECT_FALSE(loop->isSnapshotInFlight());
    // Long enough for one 41.7 ms tick but not for two, so exactly one new request is held.
    queue.advance(50ms);
    ASSERT_EQ(source.held.size(), 1u);
    source.held.front()(TestSource::picture(1280));
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted[0].width, 1280);
}

TEST_F(OutputCaptureLoopTest, ThePictureForTheFileNeverExceedsTheMaximumWhateverTheRegion)
{
    loop->startOutputPageCapture({0, 0, 1, 720}, 4096, 720, 30);
    queue.advance(10ms);
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted[0].pixelsWidth, 1);
    // Keeping the 1:720 shape at width 4096 would need a height of 2,949,120. Capping the height
    // at 4096 leaves a width below 6, which is raised to the minimum of 240. The declared size
    // stays 4096x720, and the picture itself is still one pixel wide.
    EXPECT_EQ(submitted[0].jpegWidth, 240);
    EXPECT_EQ(submitted[0].jpegHeight, 4096);
    EXPECT_EQ(submitted[0].width, 4096);
    EXPECT_EQ(submitted[0].height, 720);
}

TEST_F(OutputCaptureLoopTest, APictureThatCannotBeMadeIsACountedFailureAndCaptureGoesOn)
{
    source.throwOnRender = true;
    loop->startOutputPageCapture({0, 0, 1280, 720}, 1280, 720, 24);
    EXPECT_TRUE(loop->isRunning());
    // The exception must not escape the start or leave the in-flight mark set; otherwise the
    // following ticks would be skipped instead of trying again.
    EXPECT_FALSE(loop->isSnapshotInFlight());
    queue.advance(5s);
    source.throwOnRender = false;
    // Crosses the ten-second mark so that one metrics line covers both halves: about 120 failed
    // ticks, then about 120 delivered pictures.
    queue.advance(5'100ms);
    const auto lines = metricsLines();
    ASSERT_EQ(lines.size(), 1u);
    long long failures = 0;
    ASSERT_NE(lines[0].find(" failures="), std::string::npos) << lines[0];
    // Skips the 10 characters of " failures=" to reach the digits.
    failures = std::stoll(lines[0].substr(lines[0].find(" failures=") + 10));
    EXPECT_NEAR(failures, 5 * 24, 2) << lines[0];
    EXPECT_NEAR(static_cast<double>(submitted.size()), 5 * 24, 2);
}

} // namespace
} // namespace halvio
