/*
 * Drives the main page through loading, failure and retry. The start of a navigation arms a
 * request timeout, a commit disarms it, and a connection failure brings up the error page once the
 * loading overlay has had its minimum time. The error page then schedules a retry, with a longer
 * delay each round up to a maximum, until a page finishes loading. The pending steps are
 * cancellable work items on the main queue, and showingConnectionError_ keeps the error page's own
 * navigation from passing as success.
 */
#include "halvio/navigation/MainPageController.h"

#include "halvio/navigation/CacheBusting.h"
#include "halvio/navigation/ErrorPage.h"
#include "halvio/navigation/NavigationLog.h"

#include <algorithm>

namespace halvio {

MainPageView::~MainPageView() = default;

MainPageController::MainPageController(MainPageView &view, platform::Queue &mainQueue,
                                       std::string defaultBootstrapURL, WallClock wallClockSeconds)
    : view_(view)
    , mainQueue_(mainQueue)
    , defaultBootstrapURL_(std::move(defaultBootstrapURL))
    , wallClockSeconds_(wallClockSeconds ? std::move(wallClockSeconds) : WallClock(cacheBustingTimestamp))
{
}

MainPageController::~MainPageController()
{
    // Scheduled items refer to this controller; none may run after it is gone.
    cancel(pendingNavigationFailure_);
    cancel(connectionRetry_);
    cancel(requestTimeout_);
}

void MainPageController::loadMainPage(const std::string &url)
{
    const auto fresh = withCacheBustingItem(url, wallClockSeconds_());
    if (!fresh)
        return;
    // Kept without a fresh cache-busting item, so a retry stamps its own, and kept even when there
    // is no browser view yet.
    retryURL_ = url;
    if (!view_.hasBrowserView())
        return;
    view_.loadRequest(*fresh, true);
}

bool MainPageController::decideNavigation(const NavigationRequest &request)
{
    const NavigationDecision decision = halvio::decideNavigation(request, wallClockSeconds_());
    if (decision.allows())
        return true;
    retryURL_ = decision.replacementURL;
    // The replacement carries the cache-busting item, so it is allowed when it comes through here
    // itself and does not loop.
    view_.loadRequest(*decision.replacementURL, false);
    return false;
}

void MainPageController::navigationStarted()
{
    armRequestTimeout();
}

void MainPageController::navigationCommitted()
{
    cancel(requestTimeout_);
    if (!showingConnectionError_)
        cancel(pendingNavigationFailure_);
}

void MainPageController::navigationFinished()
{
    // This is the error page itself finishing; going on would cancel the retry and reset its
    // delay.
    if (showingConnectionError_)
        return;
    if (view_.isLoadingOverlayShown())
        view_.removeLoadingOverlay();
    cancel(connectionRetry_);
    connectionRetryDelay_ = kInitialRetryDelay;
}

void MainPageController::navigationFailed(const NavigationFailure &failure)
{
    // Whatever ended the load, its request no longer runs; a load that
    // replaces it arms the timeout again when it starts.
    cancel(requestTimeout_);
    if (failure.isCancellation())
        return;
    if (!isConnectionFailure(failure)) {
        navigationLog().notice("Halvio navigation failure was not a network connection error: " + failure.detail());
        return;
    }
    // The first failure decides; later ones neither postpone the error page nor schedule a second.
    if (showingConnectionError_ || pendingNavigationFailure_)
        return;

    // The address being loaded when the load failed; the engine moves its
    // current address back to the page still shown.
    if (auto address = failure.failingAddress ? failure.failingAddress : view_.currentAddress())
        retryURL_ = std::move(address);
    const std::string detail = escapeHTML(failure.detail());
    // The rest of the overlay's minimum time, or zero when that has passed.
    const platform::Duration delay =
        std::max(platform::Duration::zero(), loadingStartedAt_ + kMinimumOverlayTime - uptime());
    pendingNavigationFailure_ = schedule(delay, [this, detail] { showErrorPage(detail); });
}

void MainPageController::showLoadingOverlay()
{
    if (!view_.hasContentView() || view_.isLoadingOverlayShown())
        return;
    loadingStartedAt_ = uptime();
    view_.addLoadingOverlay();
}

// Timed retries pass false so that the delay keeps growing; true starts it over.
void MainPageController::retryMainPage(bool resetBackoff)
{
    cancel(connectionRetry_);
    cancel(pendingNavigationFailure_);
    // Cleared before loading, or navigationFinished would ignore the new page.
    showingConnectionError_ = false;
    if (resetBackoff)
        connectionRetryDelay_ = kInitialRetryDelay;
    const std::string address = retryURL_ ? *retryURL_ : defaultBootstrapURL_;
    if (address.empty())
        return;
    showLoadingOverlay();
    loadMainPage(address);
}

void MainPageController::showErrorPage(const std::string &escapedDetail)
{
    if (!view_.hasBrowserView() || showingConnectionError_)
        return;
    // The scheduled item has done its work; clearing it lets a later failure be scheduled.
    pendingNavigationFailure_.reset();
    showingConnectionError_ = true;
    if (view_.isLoadingOverlayShown())
        view_.removeLoadingOverlay();
    view_.loadErrorDocument(connectionErrorPage(escapedDetail));
    scheduleConnectionRetry();
}

void MainPageController::scheduleConnectionRetry()
{
    cancel(connectionRetry_);
    const double delay = connectionRetryDelay_;
    // Doubles for the next round up to the maximum: an initial delay of d gives d, 2d, 4d and so
    // on.
    connectionRetryDelay_ = std::min(kMaximumRetryDelay, 2 * delay);
    connectionRetry_ = schedule(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(delay)),
                                [this] { retryMainPage(false); });
}

void MainPageController::armRequestTimeout()
{
    // Each start replaces the earlier timer, so one request is timed at a time.
    cancel(requestTimeout_);
    requestTimeout_ = schedule(kRequestTimeout, [this] { requestTimedOut(); });
}

void MainPageController::requestTimedOut()
{
    // The engine never gives up on a request by itself: stop it and report
    // the timeout as the failure it is (stopping alone reads as a cancel).
    requestTimeout_.reset();
    NavigationFailure failure = requestTimedOutFailure();
    // Read before stopping, as the engine then goes back to the address of the page still shown.
    failure.failingAddress = view_.currentAddress();
    view_.stopLoading();
    navigationFailed(failure);
}

platform::Duration MainPageController::uptime() const
{
    return mainQueue_.clock().now();
}

std::shared_ptr<platform::WorkItem> MainPageController::schedule(platform::Duration delay, platform::Task task)
{
    // Shared with the queue, so the caller can cancel the item through the returned pointer.
    auto item = std::make_shared<platform::WorkItem>(std::move(task));
    mainQueue_.asyncAfter(delay, item);
    return item;
}

void MainPageController::cancel(std::shared_ptr<platform::WorkItem> &item)
{
    if (item)
        item->cancel();
    item.reset();
}

} // namespace halvio
