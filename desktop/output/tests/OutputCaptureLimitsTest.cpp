// A page that asks the Output capture for absurd things, in the real application with both cameras:
// HalvioDesktop stays up, its memory stays bounded, and its main loop keeps answering the page.

#include "CameraServiceRun.h"
#include "LocalSiteTest.h"

#include "halvio/frames/HalvioCameraFrameRouter.h"
#include "halvio/navigation/ScriptMessageBridge.h"
#include "halvio/testing/DesktopHarness.h"
#include "halvio/testing/MainLoop.h"
#include "tests/support/ProcessMemory.h"

#include <platform/dispatch/MainQueue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace halvio {
namespace {

using namespace std::chrono_literals;
using testing::DesktopHarness;
using testing::evaluateIn;
using testing::spinFor;
using testing::spinUntil;

// This process's resident memory: the application runs in it.
using testsupport::residentMegabytes;

double wallMilliseconds()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The page posts the wall time on "halvioProbe" right after each action message. The answer is taken
// on a main-queue turn after that of the action itself, so its delay is how long the main loop took to
// carry out what the page asked.
class PageProbe final : public ScriptMessageBridge, public std::enable_shared_from_this<PageProbe> {
public:
    explicit PageProbe(HalvioAppDelegate &delegate)
        : delegate_(delegate)
    {
    }

    void didReceiveScriptMessage(const std::string &, JSCValue *body) override
    {
        if (!jsc_value_is_number(body))
            return;
        const double sent = jsc_value_to_double(body);
        platform::MainQueue::shared().async([weak = weak_from_this(), sent] {
            if (const auto probe = weak.lock())
                probe->answered(sent);
        });
    }

    void answered(double sent)
    {
        latencies.push_back(wallMilliseconds() - sent);
        capturing = delegate_.outputCapture().isRunning();
        peakMegabytes = std::max(peakMegabytes, residentMegabytes());
    }

    std::vector<double> latencies;
    bool capturing = false;
    double peakMegabytes = 0;

private:
    HalvioAppDelegate &delegate_;
};

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

using OutputCaptureLimitsTest = test::LocalSiteTest;

TEST_F(OutputCaptureLimitsTest, APageAskingForAbsurdCapturesCannotCrashFreezeOrBloatTheApp)
{
    test::CameraServiceRun run({test::tirneloExtension(), test::halvioCameraExtension()});
    DesktopHarness app(environment("autostart=1&fps=30"));
    app.run([&] {
        HalvioAppDelegate &delegate = app.delegate();
        ASSERT_TRUE(spinUntil([&] { return delegate.outputCapture().isRunning(); }, 30s));
        WebKitWebView *output = delegate.outputWindows().outputWebView();
        ASSERT_TRUE(output);
        auto probe = std::make_shared<PageProbe>(delegate);
        registerScriptMessageBridge(webkit_web_view_get_user_content_manager(output), "halvioProbe", probe);

        std::atomic<int> writes = 0;
        delegate.cameraFrameRouter().setWriteHook([&](std::span<const std::uint8_t>) { ++writes; });
        ASSERT_TRUE(spinUntil([&] { return writes >= 30; }, 30s)) << "the page's ordinary capture";
        const double baseline = residentMegabytes();

        // Posts `actions` (a script expression giving an array of message bodies) from the page every
        // 100 ms for `duration`, each round followed by a probe. True when the main loop answered every
        // probe, none after more than 2 s; a locked application is not asked for more.
        const auto keepAsking = [&](const std::string &label, const std::string &actions,
                                    std::chrono::milliseconds duration) {
            probe->latencies.clear();
            const std::string script = "window.__probes = 0; window.__asking = setInterval(function () {"
                                       " var channel = window.webkit.messageHandlers;"
                                       " (" + actions + ").forEach(function (a) { channel.halvioFrame.postMessage(a); });"
                                       " channel.halvioProbe.postMessage(Date.now()); ++window.__probes; }, 100);"
                                       " 'asking'";
            EXPECT_EQ(evaluateIn(output, script), "asking") << label;
            spinFor(duration);
            const std::optional<std::string> count =
                evaluateIn(output, "clearInterval(window.__asking); String(window.__probes)");
            EXPECT_TRUE(count) << label << ": the page did not answer";
            const std::size_t posted = count ? std::stoul(*count) : 0;
            spinUntil([&] { return probe->latencies.size() >= posted; }, 20s);
            const std::vector<double> &seen = probe->latencies;
            std::printf("%s: %zu of %zu answered, delay median %.0f ms, p95 %.0f ms, max %.0f ms; %.0f MB (baseline "
                        "%.0f)\n",
                        label.c_str(), seen.size(), posted, percentile(seen, 0.5), percentile(seen, 0.95),
                        percentile(seen, 1.0), residentMegabytes(), baseline);
            EXPECT_GT(posted, 0u) << label;
            EXPECT_EQ(seen.size(), posted) << label;
            EXPECT_LT(percentile(seen, 1.0), 2000) << label << ": the page waited for the main loop";
            return posted > 0 && seen.size() == posted && percentile(seen, 1.0) < 2000;
        };

        // A region one pixel wide, scaled up to the largest output.
        ASSERT_TRUE(keepAsking("1x1 at 4096x4096",
                   "[{action: 'captureOutput', x: 0, y: 0, width: 1, height: 1, outputWidth: 4096, outputHeight: 4096}]",
                   3s));
        // A window squeezed to nothing by its layout, then the page's ordinary capture.
        ASSERT_TRUE(keepAsking("layout 1:2^62",
                   "[{action: 'layoutOutput', width: 1, height: Math.pow(2, 62)},"
                   " {action: 'captureOutput', x: 0, y: 0, width: 1280, height: 720, outputWidth: 1280, outputHeight: 720}]",
                   3s));
        // The whole stage at the largest width.
        ASSERT_TRUE(keepAsking("stage at 4096",
                   "[{action: 'layoutOutput', width: 16, height: 9},"
                   " {action: 'captureOutput', x: 0, y: 0, width: 1280, height: 720, outputWidth: 4096, outputHeight: 720}]",
                   3s));
        // Bursts of stops and starts.
        ASSERT_TRUE(keepAsking("stop+start bursts",
                   "(function () { var a = []; for (var i = 0; i < 100; ++i) a.push({action: 'stopOutputCapture'},"
                   " {action: 'captureOutput', x: 0, y: 0, width: 1280, height: 720, outputWidth: 4096, outputHeight: 720,"
                   " fps: 30}); return a; })()",
                   3s));
        // A tall region one pixel wide, scaled to the largest width.
        ASSERT_TRUE(keepAsking("1x720 at 4096",
                   "[{action: 'captureOutput', x: 0, y: 0, width: 1, height: 720, outputWidth: 4096, outputHeight: 720}]",
                   3s));
        EXPECT_LT(probe->peakMegabytes - baseline, 600) << "memory grew from " << baseline << " MB";

        // A stop takes effect at once, and nothing is written after what was already under way.
        ASSERT_TRUE(keepAsking("stop", "[{action: 'stopOutputCapture'}]", 300ms));
        EXPECT_FALSE(probe->capturing);
        delegate.cameraFrameRouter().flush();
        const int written = writes;
        spinFor(1s);
        EXPECT_EQ(writes, written) << "frames written after the stop";

        // And the page's ordinary capture still works.
        ASSERT_TRUE(keepAsking("ordinary capture",
                   "[{action: 'captureOutput', x: 0, y: 0, width: 1280, height: 720, outputWidth: 1280, outputHeight: 720}]",
                   300ms));
        EXPECT_TRUE(spinUntil([&] { return writes >= written + 10; }, 20s));
        delegate.cameraFrameRouter().setWriteHook(nullptr);
        EXPECT_FALSE(app.hasShutDown());
    });
}

} // namespace
} // namespace halvio
