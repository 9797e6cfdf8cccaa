#pragma once

// "halvioOBS": the page's channel to OBS Studio.

#include "halvio/navigation/ScriptMessageBridge.h"
#include "halvio/obs/OBSRelay.h"

#include <functional>
#include <memory>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace platform {
class UserDefaults;
}

namespace halvio {

// Reads the page's messages and hands them to the relay:
//   {action: "connect", password}: the password, empty when missing or not text;
//   {action: "request", requestType, requestId, requestData}: the first two must be text, and requestData
//   that is missing or not a dictionary is an empty one; a dictionary that cannot be written as JSON is
//   not sent, and the page is told with op 99. The data is written as JSON here only once the relay has
//   taken the request, and read on the relay's own queue.
// Any other body is ignored without an answer. The relay's events are run as scripts in the web view given
// by setWebView while it exists, and dropped once it is gone. Bound to the main thread.
class HalvioOBSBridge final : public ScriptMessageBridge {
public:
    static constexpr const char *kChannelName = "halvioOBS";

    explicit HalvioOBSBridge(std::unique_ptr<OBSConnector> connector);
    // Connections to the OBS server that `defaults` names; `defaults` outlives the bridge.
    static std::shared_ptr<HalvioOBSBridge> create(const platform::UserDefaults &defaults);
    ~HalvioOBSBridge() override;
    HalvioOBSBridge(const HalvioOBSBridge &) = delete;
    HalvioOBSBridge &operator=(const HalvioOBSBridge &) = delete;

    // The view whose page is told; held weakly.
    void setWebView(WebKitWebView *view);

    void didReceiveScriptMessage(const std::string &name, JSCValue *body) override;

private:
    void runInPage(const std::string &script, std::function<void()> done);

    WebKitWebView *webView_ = nullptr;
    std::shared_ptr<OBSRelay> relay_;
};

} // namespace halvio
