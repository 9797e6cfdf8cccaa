// The "halvioOBS" channel: page messages to the relay, the relay's events to the page's web view.

#include "halvio/obs/HalvioOBSBridge.h"

#include "halvio/navigation/JavaScriptValue.h"
#include "halvio/obs/OBSProtocol.h"
#include "halvio/obs/SoupOBSConnector.h"

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <optional>

namespace halvio {

namespace {

std::optional<std::string> textProperty(JSCValue *object, const char *name)
{
    return javaScriptText(javaScriptProperty(object, name).get());
}

// The page's requestData as JSON; an empty object when it is missing or no dictionary.
nlohmann::json requestData(JSCValue *body)
{
    const JavaScriptValuePtr value = javaScriptProperty(body, "requestData");
    if (!isJavaScriptDictionary(value.get()))
        return nlohmann::json::object();
    gchar *text = jsc_value_to_json(value.get(), 0);
    std::optional<nlohmann::json> data = text ? parseJSONObject(text) : std::nullopt;
    g_free(text);
    return data ? std::move(*data) : nlohmann::json::object();
}

} // namespace

HalvioOBSBridge::HalvioOBSBridge(std::unique_ptr<OBSConnector> connector)
    : relay_(OBSRelay::create(std::move(connector), [this](const std::string &script) { runInPage(script); }))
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
        if (requestType && requestId)
            relay_->send(*requestType, *requestId, requestData(body));
    }
}

void HalvioOBSBridge::runInPage(const std::string &script)
{
    if (webView_)
        webkit_web_view_evaluate_javascript(webView_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
}

} // namespace halvio
