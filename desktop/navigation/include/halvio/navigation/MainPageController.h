#pragma once

#include "halvio/navigation/ConnectionFailure.h"
#include "halvio/navigation/NavigationDecision.h"

#include <platform/dispatch/Clock.h>
#include <platform/dispatch/Queue.h>
#include <platform/dispatch/WorkItem.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvio {

// What the controller needs of the main browser view and the window around it.
class MainPageView {
public:
    virtual ~MainPageView();

    // False once the browser view is gone.
    virtual bool hasBrowserView() const = 0;
    // False once the content view the overlay goes into is gone.
    virtual bool hasContentView() const = 0;

    virtual bool isLoadingOverlayShown() const = 0;
    virtual void addLoadingOverlay() = 0;
    virtual void removeLoadingOverlay() = 0;

    virtual std::optional<std::string> currentAddress() const = 0;
    // A fresh GET of `url`, bypassing caches; `noCacheHeader` adds "Cache-Control: no-cache".
    virtual void loadRequest(const std::string &url, bool noCacheHeader) = 0;
    virtual void loadErrorDocument(const std::string &html) = 0;
    virtual void stopLoading() = 0;
};

// Keeps the main browser view on the web application: loads it fresh, decides
// its navigations, covers it while it loads, and replaces engine failures by
// the connection-error page with automatic retries.
//
// Every call and every scheduled task runs on `mainQueue`. The uptime the
// overlay and the error page measure comes from the queue's clock.
class MainPageController {
public:
    static constexpr platform::Duration kMinimumOverlayTime = std::chrono::milliseconds(900);
    static constexpr platform::Duration kRequestTimeout = std::chrono::seconds(60);
    static constexpr double kInitialRetryDelay = 5.0;
    static constexpr double kMaximumRetryDelay = 60.0;

    using WallClock = std::function<int64_t()>;

    MainPageController(MainPageView &view, platform::Queue &mainQueue, std::string defaultBootstrapURL,
                       WallClock wallClockSeconds = {});
    ~MainPageController();
    MainPageController(const MainPageController &) = delete;
    MainPageController &operator=(const MainPageController &) = delete;

    // Points the main view at `url` with a fresh cache-busting item.
    void loadMainPage(const std::string &url);

    // The main view's navigation policy. True: let the navigation proceed.
    // False: cancel it; its cache-busting replacement has been loaded.
    bool decideNavigation(const NavigationRequest &request);

    void navigationStarted();
    void navigationCommitted();
    void navigationFinished();
    void navigationFailed(const NavigationFailure &failure);

    void showLoadingOverlay();
    void retryMainPage(bool resetBackoff);
    // Forgets a shown error page before another site is loaded.
    void clearConnectionError() { showingConnectionError_ = false; }

    const std::optional<std::string> &retryURL() const { return retryURL_; }
    bool showingConnectionError() const { return showingConnectionError_; }
    bool hasPendingNavigationFailure() const { return pendingNavigationFailure_ != nullptr; }
    bool hasScheduledRetry() const { return connectionRetry_ != nullptr; }
    double connectionRetryDelay() const { return connectionRetryDelay_; }

private:
    void showErrorPage(const std::string &escapedDetail);
    void scheduleConnectionRetry();
    void armRequestTimeout();
    void requestTimedOut();
    platform::Duration uptime() const;
    std::shared_ptr<platform::WorkItem> schedule(platform::Duration delay, platform::Task task);
    static void cancel(std::shared_ptr<platform::WorkItem> &item);

    MainPageView &view_;
    platform::Queue &mainQueue_;
    const std::string defaultBootstrapURL_;
    const WallClock wallClockSeconds_;

    platform::Duration loadingStartedAt_{};
    std::shared_ptr<platform::WorkItem> pendingNavigationFailure_;
    std::optional<std::string> retryURL_;
    std::shared_ptr<platform::WorkItem> connectionRetry_;
    double connectionRetryDelay_ = kInitialRetryDelay;
    bool showingConnectionError_ = false;
    std::shared_ptr<platform::WorkItem> requestTimeout_;
};

} // namespace halvio
