// A page on the OBS relay in a real browser view: posting to "halvioOBS" and reading the events it got.

#include "RelayPage.h"

#include "halvio/testing/DesktopHarness.h"
#include "halvio/testing/MainLoop.h"
#include "halvio/testing/PrivateSession.h"

#include <jsc/jsc.h>

#include <atomic>

namespace halvio::testing {

namespace {

using namespace std::chrono_literals;

// Drives the relay from a real web view in an offscreen window. Scripts run in the page post to
// the bridge's channel, and the page records each event it gets in obsEvents, with its time, and
// reports the new count over obsEventSeen. Marker channels tell the test when earlier posts have
// been handled, since messages arrive in the order they were posted. Waiting spins the main loop,
// on which the bridges and the view do their work. connect() must come before
// millisecondsFromConnectTo(), which measures from the time it stores in the page.
constexpr const char *kPage = R"(<!DOCTYPE html><title>obs relay</title>
<script>
window.obsEvents = [];
window.addEventListener('halvio:obs-message', function (event) {
  obsEvents.push({text: typeof event.data === 'string', data: event.data, at: performance.now()});
  window.webkit.messageHandlers.obsEventSeen.postMessage(obsEvents.length);
});
</script>)";

} // namespace

// Counts the messages of a channel and keeps the last number one carried.
class PostedMarker final : public ScriptMessageBridge {
public:
    void didReceiveScriptMessage(const std::string &, JSCValue *body) override
    {
        ++seen;
        if (jsc_value_is_number(body))
            last = jsc_value_to_double(body);
    }
    int seen = 0;
    double last = 0;
};

// Keeps how long its last message took from the page's posting to its handling here, by the wall clock the
// page and this process share; the message carries the page's Date.now().
class TimedMarker final : public ScriptMessageBridge {
public:
    void didReceiveScriptMessage(const std::string &, JSCValue *body) override
    {
        // g_get_real_time() counts microseconds and Date.now() milliseconds, hence the division by
        // 1000.
        if (jsc_value_is_number(body))
            lastWait = static_cast<double>(g_get_real_time()) / 1000 - jsc_value_to_double(body);
        ++seen;
    }
    int seen = 0;
    double lastWait = 0;
};

// A JSON string is also a JavaScript literal, quotes included, so the result goes into a script as
// it is. The text must be valid UTF-8, or dump() throws.
std::string scriptString(const std::string &text)
{
    return nlohmann::json(text).dump();
}

std::unique_ptr<RelayPage> RelayPage::open(std::string *whyNot)
{
    if (!PrivateSession::start(whyNot))
        return nullptr;
    gtk_init(nullptr, nullptr);
    static std::atomic<int> pages{0};
    std::unique_ptr<RelayPage> page(new RelayPage);
    // The counter gives each page of this process a settings file of its own, so nothing stored by
    // one page reaches the next.
    page->defaults_ = std::make_unique<platform::UserDefaults>(
        PrivateSession::directory() / ("obs-relay-" + std::to_string(++pages) + ".json"));
    page->bridge_ = HalvioOBSBridge::create(*page->defaults_);
    page->marker_ = std::make_shared<PostedMarker>();
    page->eventSeen_ = std::make_shared<PostedMarker>();
    page->timed_ = std::make_shared<TimedMarker>();
    page->ignored_ = std::make_shared<PostedMarker>();

    WebKitUserContentManager *manager = webkit_user_content_manager_new();
    // The names become window.webkit.messageHandlers entries, which kPage and the scripts below
    // rely on, so they are registered before the page loads.
    registerScriptMessageBridge(manager, HalvioOBSBridge::kChannelName, page->bridge_);
    registerScriptMessageBridge(manager, "posted", page->marker_);
    registerScriptMessageBridge(manager, "obsEventSeen", page->eventSeen_);
    registerScriptMessageBridge(manager, "timed", page->timed_);
    registerScriptMessageBridge(manager, "ignored", page->ignored_);
    page->view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
    // The view holds its own reference to the manager.
    g_object_unref(manager);
    page->bridge_->setWebView(page->view_);
    page->window_ = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(page->window_), GTK_WIDGET(page->view_));
    gtk_widget_show_all(page->window_);
    webkit_web_view_load_html(page->view_, kPage, "http://127.0.0.1/");
    // The load is asynchronous. Until the page's script has run, typeof gives "undefined"; for the
    // array it gives "object".
    if (!spinUntil([&] { return page->evaluate("typeof window.obsEvents") == "object"; }, 20s)) {
        if (whyNot)
            *whyNot = "the relay's page did not load";
        return nullptr;
    }
    return page;
}

RelayPage::~RelayPage()
{
    bridge_.reset();
    if (window_)
        gtk_widget_destroy(window_);
    // Let closes and the view's teardown run.
    spinFor(50ms);
}

std::optional<std::string> RelayPage::evaluate(const std::string &script)
{
    return evaluateIn(view_, script);
}

// The body is inserted as a JavaScript expression, not as a string. The marker is posted right
// after it, so once the marker has arrived the bridge has been handed the body.
void RelayPage::post(const std::string &body)
{
    const int before = marker_->seen;
    evaluate("window.webkit.messageHandlers.halvioOBS.postMessage(" + body +
             "); window.webkit.messageHandlers.posted.postMessage(1); 'posted'");
    spinUntil([&] { return marker_->seen > before; }, 10s);
}

void RelayPage::connect(const std::string &password)
{
    // The comma expression stores the start time in the page and then yields the object to post.
    post("(window.connectAt = performance.now(), {action: 'connect', password: " + scriptString(password) + "})");
}

void RelayPage::request(const std::string &requestType, const std::string &requestId,
                        const std::optional<std::string> &requestData)
{
    // requestData is JavaScript source and is inserted unquoted; without a value the key is left
    // out altogether.
    post("{action: 'request', requestType: " + scriptString(requestType) + ", requestId: " + scriptString(requestId) +
         (requestData ? ", requestData: " + *requestData : std::string()) + "}");
}

// Posts count messages, each padded with the given number of bytes, and then one timed message.
// That one waits until the burst before it has been handled, so its delay shows how long the burst
// held up the main loop. The channel is used as a property name and must be a valid identifier.
std::optional<double> RelayPage::postBurst(const std::string &channel, int count, std::size_t bytes)
{
    const int before = timed_->seen;
    // The script's own answer waits behind the burst as well, and may come after evaluate() has given up.
    evaluate("(function () { var pad = 'x'.repeat(" + std::to_string(bytes) +
             "), handlers = window.webkit.messageHandlers; for (var i = 0; i < " + std::to_string(count) +
             "; ++i) handlers." + channel +
             ".postMessage({action: 'request', requestType: 'SetInputSettings', requestId: 'burst ' + i, "
             "requestData: {pad: pad}}); handlers.timed.postMessage(Date.now()); return 'posted'; })()");
    if (!spinUntil([&] { return timed_->seen > before; }, 300s))
        return std::nullopt;
    return timed_->lastWait;
}

std::vector<nlohmann::json> RelayPage::messages()
{
    std::vector<nlohmann::json> result;
    const std::optional<std::string> events = evaluate("JSON.stringify(window.obsEvents)");
    // A failed evaluation looks the same to the caller as a page without events.
    if (!events)
        return result;
    for (const nlohmann::json &event : nlohmann::json::parse(*events, nullptr, false)) {
        if (event.value("text", false))
            result.push_back(nlohmann::json::parse(event["data"].get<std::string>(), nullptr, false));
        else
            result.push_back({{"data is not text", event["data"]}});
    }
    return result;
}

bool RelayPage::waitForMessages(std::size_t count, std::chrono::milliseconds timeout)
{
    // The page says when an event has come; it is asked only then.
    return spinUntil(
        [&] {
            // The reported count is checked first because it costs no script run. Asking the page
            // then settles it, as a report posted before clearMessages() may arrive after it.
            return eventSeen_->last >= static_cast<double>(count) &&
                   evaluate("String(window.obsEvents.length >= " + std::to_string(count) + ")") == "true";
        },
        timeout);
}

std::optional<double> RelayPage::millisecondsFromConnectTo(int op)
{
    // Events from before the latest connect are passed over. With connectAt 1200 and the first
    // match at 1350.5 the result is 150.5; no match gives an empty string and so no value.
    const std::optional<std::string> text = evaluate(
        "(function () { var e = obsEvents.find(function (e) { return e.at >= connectAt && e.text && "
        "JSON.parse(e.data).op === " + std::to_string(op) + "; }); return e ? String(e.at - connectAt) : ''; })()");
    if (!text || text->empty())
        return std::nullopt;
    return std::stod(*text);
}

void RelayPage::clearMessages()
{
    evaluate("window.obsEvents = []; 'cleared'");
    // Otherwise the old count would satisfy the first check of waitForMessages(). The total in
    // seen runs on across clears.
    eventSeen_->last = 0;
}

int RelayPage::eventsSeen() const
{
    return eventSeen_->seen;
}

} // namespace halvio::testing
