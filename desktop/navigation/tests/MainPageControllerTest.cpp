/*
 * Drives the controller through launches, failures, retries and timeouts without a browser or real
 * waiting. A recording view notes the requests made of it, and a manual clock and queue let each
 * test choose when scheduled work runs. The tests play the engine's part by calling the navigation
 * callbacks in the order a real load would. Together they fix the timing rules: 900 ms of overlay
 * at least, a retry delay doubling from 5 s to 60 s, and a 60 s request timeout.
 */
#include "halvio/navigation/MainPageController.h"

#include <platform/dispatch/ManualClock.h>
#include <platform/dispatch/ManualQueue.h>
#include <platform/log/LogCapture.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace halvio {
namespace {

using namespace std::chrono_literals;

// Fixed wall-clock seconds, seen as halvio_cache=1700000000 in the loaded addresses. It is
// independent of the manual clock that measures delays.
constexpr int64_t kWallClock = 1700000000;

// The main view as the controller drives it, recording what it was asked.
class RecordingView final : public MainPageView {
public:
    // One requested load; `at` is the manual clock's time, from which the tests compute retry
    // delays.
    struct Load {
        std::string url;
        bool noCacheHeader;
        platform::Duration at;
    };

    explicit RecordingView(const platform::Clock &clock)
        : clock_(clock)
    {
    }

    bool hasBrowserView() const override { return true; }
    bool hasContentView() const override { return true; }
    bool isLoadingOverlayShown() const override { return overlay; }
    void addLoadingOverlay() override { overlay = true; }
    void removeLoadingOverlay() override { overlay = false; }
    std::optional<std::string> currentAddress() const override { return address; }
    void loadRequest(const std::string &url, bool noCacheHeader) override
    {
        loads.push_back({url, noCacheHeader, clock_.now()});
        address = url;
    }
    void loadErrorDocument(const std::string &html) override
    {
        errorPages.push_back({html, clock_.now()});
        // The view no longer knows the site's address once the error page is up, so a retry has to
        // rely on the address the controller remembered.
        address = "about:blank";
    }
    void stopLoading() override
    {
        // Counted before the callback, which may call back into the controller while it is still
        // inside stopLoading().
        ++stops;
        if (onStop)
            onStop();
    }

    bool overlay = false;
    std::optional<std::string> address;
    std::vector<Load> loads;
    std::vector<std::pair<std::string, platform::Duration>> errorPages;
    int stops = 0;
    // What the engine does when a load is stopped: report it cancelled.
    std::function<void()> onStop;

private:
    const platform::Clock &clock_;
};

// Names no failing address, so the address to retry must come from elsewhere.
const NavigationFailure kOffline{kURLErrorDomain, urlerror::kNotConnectedToInternet, "offline", std::nullopt};

class MainPageControllerTest : public testing::Test {
protected:
    MainPageControllerTest()
        : queue(clock)
        , view(clock)
        , controller(view, queue, "https://app.example/desktop-bootstrap.php", [] { return kWallClock; })
    {
    }

    // Launch: the overlay goes up, then the first page load starts.
    void launch()
    {
        controller.showLoadingOverlay();
        controller.loadMainPage("https://app.example/desktop-bootstrap.php");
        controller.navigationStarted();
    }

    // The order matters: queue and view refer to the clock, and the controller to both. Members
    // are destroyed in reverse, so the controller goes first.
    platform::ManualClock clock;
    platform::ManualQueue queue;
    RecordingView view;
    MainPageController controller;
};

TEST_F(MainPageControllerTest, LoadMainPageKeepsTheAddressAsGivenAndRequestsItFresh)
{
    controller.loadMainPage("https://app.example/p?a=1&halvio_cache=3&b=2&halvio_cache=4");
    ASSERT_EQ(view.loads.size(), 1u);
    EXPECT_EQ(view.loads[0].url, "https://app.example/p?a=1&b=2&halvio_cache=1700000000");
    EXPECT_TRUE(view.loads[0].noCacheHeader);
    // The address to retry is remembered as given, old items included; they are stripped only in
    // the address actually loaded.
    EXPECT_EQ(controller.retryURL(), "https://app.example/p?a=1&halvio_cache=3&b=2&halvio_cache=4");

    // An address that cannot be split starts no load and does not overwrite the remembered one.
    controller.loadMainPage("not an address");
    EXPECT_EQ(view.loads.size(), 1u);
    EXPECT_EQ(controller.retryURL(), "https://app.example/p?a=1&halvio_cache=3&b=2&halvio_cache=4");
}

TEST_F(MainPageControllerTest, ReplacementLoadsTheAddressWithItsItemAndRemembersIt)
{
    EXPECT_FALSE(controller.decideNavigation({true, false, "GET", "https://app.example/next"}));
    ASSERT_EQ(view.loads.size(), 1u);
    EXPECT_EQ(view.loads[0].url, "https://app.example/next?halvio_cache=1700000000");
    // Unlike loadMainPage, a replaced navigation does not ask for the no-cache header.
    EXPECT_FALSE(view.loads[0].noCacheHeader);
    EXPECT_EQ(controller.retryURL(), "https://app.example/next?halvio_cache=1700000000");

    // The replacement's own decision lets it through.
    EXPECT_TRUE(controller.decideNavigation({true, false, "GET", view.loads[0].url}));
    // Without this exemption for addresses that carry the item, each replacement would be replaced
    // again without end.
    EXPECT_EQ(view.loads.size(), 1u);
}

TEST_F(MainPageControllerTest, OfflineStartShowsTheErrorPageAfterTheMinimumAndBacksOff)
{
    launch();
    // The overlay went up at 0 ms and the failure comes at 200 ms. Another 699 ms makes 899 ms,
    // still too early; the next millisecond reaches the 900 ms minimum.
    clock.advance(200ms);
    controller.navigationFailed(kOffline);

    queue.advance(699ms);
    EXPECT_TRUE(view.errorPages.empty());
    EXPECT_TRUE(view.overlay);
    queue.advance(1ms);
    ASSERT_EQ(view.errorPages.size(), 1u);
    EXPECT_EQ(view.errorPages[0].second, 900ms);
    EXPECT_FALSE(view.overlay);
    EXPECT_TRUE(controller.showingConnectionError());
    EXPECT_NE(view.errorPages[0].first.find("<code>NSURLErrorDomain (-1009)</code>"), std::string::npos);

    // Every retry fails at once; the error page comes back 0.9 s later.
    std::vector<double> waits;
    for (int attempt = 0; attempt < 7; ++attempt) {
        const platform::Duration shownAt = view.errorPages.back().second;
        const size_t loads = view.loads.size();
        // Steps until the retry issues its load, so the wait is measured rather than assumed.
        while (view.loads.size() == loads)
            queue.advance(100ms);
        waits.push_back(std::chrono::duration<double>(view.loads.back().at - shownAt).count());
        EXPECT_TRUE(view.overlay);
        EXPECT_FALSE(controller.showingConnectionError());
        EXPECT_EQ(view.loads.back().url, "https://app.example/desktop-bootstrap.php?halvio_cache=1700000000");
        controller.navigationStarted();
        controller.navigationFailed(kOffline);
        // The retry puts the overlay up again, so the next error page needs another full minimum.
        // It also gives the next round its new starting time.
        queue.advance(900ms);
    }
    // The delay doubles until 80 s would exceed the limit, then stays at 60 s.
    EXPECT_EQ(waits, (std::vector<double>{5, 10, 20, 40, 60, 60, 60}));
}

TEST_F(MainPageControllerTest, CommitBeforeTheMinimumCancelsThePendingErrorPage)
{
    launch();
    controller.navigationFailed(kOffline);
    // At 500 ms the error page is still pending. The commit shows that a page did arrive, so ten
    // more seconds must not bring the error page up.
    clock.advance(500ms);
    controller.navigationCommitted();
    queue.advance(10s);
    EXPECT_TRUE(view.errorPages.empty());
    EXPECT_FALSE(controller.hasPendingNavigationFailure());
}

TEST_F(MainPageControllerTest, LaterFailureShowsTheErrorPageAtOnceAndRetriesTheFailedAddress)
{
    launch();
    controller.navigationCommitted();
    controller.navigationFinished();
    EXPECT_FALSE(view.overlay);

    // The engine names the failing address; the view itself still shows the old page.
    queue.advance(100s);
    controller.navigationFailed(
        {kURLErrorDomain, urlerror::kCannotConnectToHost, "refused", "https://app.example/clicked?halvio_cache=1"});
    // No time is advanced: the overlay's minimum passed long ago, so the error page is already
    // due.
    queue.runPending();
    ASSERT_EQ(view.errorPages.size(), 1u);
    EXPECT_EQ(controller.retryURL(), "https://app.example/clicked?halvio_cache=1");

    queue.advance(5s);
    // The failed address keeps its old item while remembered, and the retry swaps it for a fresh
    // one.
    EXPECT_EQ(view.loads.back().url, "https://app.example/clicked?halvio_cache=1700000000");
}

TEST_F(MainPageControllerTest, TryAgainNowReloadsAtOnceAndResetsTheBackOff)
{
    launch();
    controller.navigationFailed(kOffline);
    // Four automatic retries: the fifth would wait 60 s.
    queue.advance(900ms);
    for (int retry = 0; retry < 4; ++retry) {
        const size_t loads = view.loads.size();
        while (view.loads.size() == loads)
            queue.advance(1s);
        controller.navigationFailed(kOffline);
        queue.advance(900ms);
    }
    // The four retries used up 5, 10, 20 and 40 s, so the delay has reached its limit.
    EXPECT_EQ(controller.connectionRetryDelay(), 60);

    const size_t loads = view.loads.size();
    // True resets the back-off, and the load is issued within the call, not from the queue.
    controller.retryMainPage(true);
    EXPECT_EQ(view.loads.size(), loads + 1);
    controller.navigationFailed(kOffline);
    queue.advance(900ms);
    const platform::Duration shownAt = view.errorPages.back().second;
    // 4.9 s is just short of the initial delay and the remaining 100 ms completes it, showing that
    // the wait is 5 s again and not 60 s.
    queue.advance(4900ms);
    EXPECT_EQ(view.loads.size(), loads + 1);
    queue.advance(100ms);
    EXPECT_EQ(view.loads.size(), loads + 2);
    EXPECT_EQ(view.loads.back().at - shownAt, 5s);
}

TEST_F(MainPageControllerTest, ErrorPageLoadChangesNothingAndSuccessResetsTheDelay)
{
    launch();
    controller.navigationFailed(kOffline);
    queue.advance(900ms);
    // The error page's own commit and finish.
    controller.navigationCommitted();
    // The error page is itself a load that commits and finishes. Taking that for success would
    // cancel the scheduled retry and reset the delay.
    controller.navigationFinished();
    EXPECT_TRUE(controller.hasScheduledRetry());
    // Already doubled for the retry after the scheduled one, which itself still comes after 5 s.
    EXPECT_EQ(controller.connectionRetryDelay(), 10);

    // Failures while the page shows are dropped.
    controller.navigationFailed(kOffline);
    EXPECT_FALSE(controller.hasPendingNavigationFailure());

    // Connectivity is back when the retry comes.
    queue.advance(5s);
    EXPECT_TRUE(view.overlay);
    controller.navigationStarted();
    controller.navigationCommitted();
    controller.navigationFinished();
    EXPECT_FALSE(view.overlay);
    EXPECT_FALSE(controller.hasScheduledRetry());
    // Only the real page finishing brings the delay back to its initial value.
    EXPECT_EQ(controller.connectionRetryDelay(), 5);
    EXPECT_EQ(view.errorPages.size(), 1u);
}

TEST_F(MainPageControllerTest, OtherFailuresAreOnlyLoggedAndCancellationsIgnored)
{
    // Created before the failures so that it sees their messages. The comparison below expects
    // exactly one, so the cancellation must not be logged.
    platform::LogCapture log;
    launch();
    controller.navigationFailed({"g-tls-error-quark", 3, "bad certificate", std::nullopt});
    controller.navigationFailed({kURLErrorDomain, urlerror::kCancelled, "cancelled", std::nullopt});
    queue.advance(2min);
    EXPECT_TRUE(view.errorPages.empty());
    EXPECT_FALSE(controller.hasScheduledRetry());
    EXPECT_TRUE(view.overlay);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Halvio navigation failure was not a network connection error: "
                                       "g-tls-error-quark (3)"});
}

TEST_F(MainPageControllerTest, RequestWithoutAnswerForSixtySecondsTimesOut)
{
    launch();
    // The answer arrives one second before the limit. The next 10 s cross the 60 s mark and must
    // not stop the load.
    queue.advance(59s);
    controller.navigationCommitted();
    controller.navigationFinished();
    queue.advance(10s);
    EXPECT_EQ(view.stops, 0);

    controller.loadMainPage("https://app.example/desktop-bootstrap.php");
    controller.navigationStarted();
    // The second load gets a full 60 s of its own, counted from its own start.
    queue.advance(60s);
    EXPECT_EQ(view.stops, 1);
    queue.runPending();
    ASSERT_EQ(view.errorPages.size(), 1u);
    EXPECT_NE(view.errorPages[0].first.find("<code>NSURLErrorDomain (-1001)</code>"), std::string::npos);
}

TEST_F(MainPageControllerTest, ACancelledLoadNoLongerTimesOut)
{
    // A load stopped by the page (window.stop()) or superseded ends with a cancellation.
    launch();
    queue.advance(5s);
    controller.navigationFailed({kURLErrorDomain, urlerror::kCancelled, "cancelled", std::nullopt});
    // Well past the 60 s limit, so a timeout left armed by the cancelled load would show up as a
    // stop.
    queue.advance(2min);
    EXPECT_EQ(view.stops, 0);
    EXPECT_TRUE(view.errorPages.empty());
}

TEST_F(MainPageControllerTest, TheTimeoutSeesItsOwnCancellationAndStillShowsTheErrorPage)
{
    // Reports the cancellation from within stopLoading(), while the controller is still handling
    // its timeout. That cancellation must not discard the timeout failure about to be shown.
    view.onStop = [this] {
        controller.navigationFailed({kURLErrorDomain, urlerror::kCancelled, "cancelled", std::nullopt});
    };
    launch();
    queue.advance(60s);
    queue.runPending();
    EXPECT_EQ(view.stops, 1);
    ASSERT_EQ(view.errorPages.size(), 1u);
    EXPECT_NE(view.errorPages[0].first.find("<code>NSURLErrorDomain (-1001)</code>"), std::string::npos);
}

TEST_F(MainPageControllerTest, NothingScheduledRunsAfterTheControllerIsGone)
{
    // A second controller on the same view and queue. The fixture's own controller is never
    // started here, so anything recorded would come from this one.
    auto scoped = std::make_unique<MainPageController>(view, queue, "https://app.example/desktop-bootstrap.php");
    scoped->showLoadingOverlay();
    scoped->loadMainPage("https://app.example/desktop-bootstrap.php");
    scoped->navigationStarted();
    scoped->navigationFailed(kOffline);
    scoped.reset();
    // Long enough for the pending error page and the request timeout to fall due; a task still
    // running then would use a destroyed controller.
    queue.advance(2min);
    EXPECT_TRUE(view.errorPages.empty());
    EXPECT_EQ(view.stops, 0);
}

} // namespace
} // namespace halvio
