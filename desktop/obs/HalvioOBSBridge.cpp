// The "halvioOBS" channel: page messages to the relay, the relay's events to the page's web view.

#include "halvio/obs/HalvioOBSBridge.h"

#include "halvio/navigation/JavaScriptValue.h"
#include "halvio/obs/SoupOBSConnector.h"

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>

namespace halvio {

namespace {

std::optional<std::string> textProperty(JSCValue *object, const char *name)
{
    return javaScriptText(javaScriptProperty(object, name).get());
}

// The page's requestData as JSON text, written by the page's engine: "{}" when it is missing or no
// dictionary, and nothing when it is a dictionary that cannot be written as JSON (a cycle, a BigInt). The
// value lives on this thread, so this is the one step here whose cost grows with the message; reading the
// text is left to the relay.
std::optional<std::string> requestDataText(JSCValue *body)
{
    const JavaScriptValuePtr value = javaScriptProperty(body, "requestData");
    if (!isJavaScriptDictionary(value.get()))
        return "{}";
    gchar *text = jsc_value_to_json(value.get(), 0);
    if (!text) {
        // The page's own exception, not to be left for its next script.
        jsc_context_clear_exception(jsc_value_get_context(value.get()));
        return std::nullopt;
    }
    std::string data(text);
    g_free(text);
    return data;
}

struct ScriptDone {
    std::function<void()> done;
};

} // namespace

HalvioOBSBridge::HalvioOBSBridge(std::unique_ptr<OBSConnector> connector)
    : relay_(OBSRelay::create(std::move(connector), [this](const std::string &script, std::function<void()> done) {
        runInPage(script, std::move(done));
    }))
{
}

std::shared_ptr<HalvioOBSBridge> HalvioOBSBridge::create(const platform::UserDefaults &defaults)
{
    return std::make_shared<HalvioOBSBridge>(std::make_unique<SoupOBSConnector>(defaults));
}

HalvioOBSBridge::~HalvioOBSBridge()
{
    // The relay goes first: its events are run through this bridge.
    relay_.reset();
    setWebView(nullptr);
}

void HalvioOBSBridge::setWebView(WebKitWebView *view)
{
    if (webView_)
        g_object_remove_weak_pointer(G_OBJECT(webView_), reinterpret_cast<gpointer *>(&webView_));
    webView_ = view;
    if (webView_)
        g_object_add_weak_pointer(G_OBJECT(webView_), reinterpret_cast<gpointer *>(&webView_));
}

void HalvioOBSBridge::didReceiveScriptMessage(const std::string &name, JSCValue *body)
{
    if (name != kChannelName || !isJavaScriptDictionary(body))
        return;
    const std::optional<std::string> action = textProperty(body, "action");
    if (action == "connect") {
        relay_->connect(textProperty(body, "password").value_or(""));
    } else if (action == "request") {
        const std::optional<std::string> requestType = textProperty(body, "requestType");
        const std::optional<std::string> requestId = textProperty(body, "requestId");
        if (!requestType || !requestId)
            return;
        // The data is written as JSON only for a request the relay can send.
        relay_->send(*requestType, *requestId, [body] { return requestDataText(body); });
    }
}

void HalvioOBSBridge::runInPage(const std::string &script, std::function<void()> done)
{
    if (!webView_)
        return done();
    webkit_web_view_evaluate_javascript(
        webView_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject *view, GAsyncResult *result, gpointer data) {
            const std::unique_ptr<ScriptDone> script(static_cast<ScriptDone *>(data));
            // The result, or the page's exception, is of no interest.
            if (JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
                g_object_unref(value);
            script->done();
        },
        new ScriptDone{std::move(done)});
}

} // namespace halvio
