#pragma once

// A page on the OBS relay in a real browser view, for the relay's tests and its benchmark.

#include "halvio/obs/HalvioOBSBridge.h"

#include <platform/settings/UserDefaults.h>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvio::testing {

class PostedMarker;
class TimedMarker;

// A page on 127.0.0.1 in a browser view of its own, whose "halvioOBS" channel goes to a bridge of its own
// (settings in a file of their own), and which keeps every "halvio:obs-message" event it is sent, with the
// page's time of arrival. Needs a display; bound to the main thread.
class RelayPage {
public:
    // Nothing, with the reason, when there is no display to run a browser view on.
    static std::unique_ptr<RelayPage> open(std::string *whyNot);
    ~RelayPage();
    RelayPage(const RelayPage &) = delete;
    RelayPage &operator=(const RelayPage &) = delete;

    platform::UserDefaults &defaults() { return *defaults_; }
    WebKitWebView *view() const { return view_; }

    // Posts `body`, a script expression, on "halvioOBS" and returns once the bridge has handled it.
    void post(const std::string &body);
    void connect(const std::string &password);
    // `requestData` is a script expression; none leaves the key out.
    void request(const std::string &requestType, const std::string &requestId,
                 const std::optional<std::string> &requestData = std::nullopt);

    // The page posts `count` requests in one go, each with requestData {pad: `bytes` bytes of text}, on the
    // channel `channel` ("halvioOBS", or "ignored", whose handler does nothing), and then one short message
    // of its own, as its other messages would come; returns the milliseconds from that message's posting to its
    // handling here, once it is handled.
    std::optional<double> postBurst(const std::string &channel, int count, std::size_t bytes);

    // Every event so far, in order: its data parsed as JSON, or {"data is not text": ...} when it is not.
    std::vector<nlohmann::json> messages();
    // Waits until there are at least `count` events.
    bool waitForMessages(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The page's milliseconds from its last "connect" to the first event after it with this op, once there.
    std::optional<double> millisecondsFromConnectTo(int op);
    // Forgets the events so far.
    void clearMessages();
    // How many events the page has had since it loaded, as it reports them; it changes without asking the page.
    int eventsSeen() const;

    std::optional<std::string> evaluate(const std::string &script);

private:
    RelayPage() = default;

    std::unique_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<HalvioOBSBridge> bridge_;
    // A second channel: its message, posted after the one for "halvioOBS", arrives after it.
    std::shared_ptr<PostedMarker> marker_;
    // The page reports each event on a channel of its own.
    std::shared_ptr<PostedMarker> eventSeen_;
    // Messages that wait behind a burst, and a channel that takes bursts and does nothing with them.
    std::shared_ptr<TimedMarker> timed_;
    std::shared_ptr<PostedMarker> ignored_;
    GtkWidget *window_ = nullptr;
    WebKitWebView *view_ = nullptr;
};

// A JavaScript string literal of `text`.
std::string scriptString(const std::string &text);

} // namespace halvio::testing
