/*
 * Delivers messages posted by page scripts to native bridge objects. Registration ties a handler
 * name to a bridge held weakly, so messages for a bridge that is gone are dropped. The retry
 * bridge does not act at once but passes its message on to the main queue, where onRetry runs.
 */
#include "halvio/navigation/ScriptMessageBridge.h"

#include <platform/dispatch/Task.h>

#include <webkit2/webkit2.h>

namespace halvio {

namespace {

struct Registration {
    std::string name;
    std::weak_ptr<ScriptMessageBridge> bridge;
};

// WebKitGTK 4.1 hands over the message wrapped in a result object.
void received(WebKitUserContentManager *, WebKitJavascriptResult *result, gpointer data)
{
    const auto *registration = static_cast<Registration *>(data);
    if (const auto bridge = registration->bridge.lock())
        bridge->didReceiveScriptMessage(registration->name, webkit_javascript_result_get_js_value(result));
}

} // namespace

ScriptMessageBridge::~ScriptMessageBridge() = default;

void registerScriptMessageBridge(WebKitUserContentManager *manager, const std::string &name,
                                 const std::shared_ptr<ScriptMessageBridge> &bridge)
{
    // Connect before registering so that no message can slip past.
    const std::string signal = "script-message-received::" + name;
    // The signal connection owns the Registration and deletes it when disconnected, at the latest
    // with the manager.
    g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(received), new Registration{name, bridge},
                          [](gpointer data, GClosure *) { delete static_cast<Registration *>(data); },
                          GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler(manager, name.c_str());
}

HalvioRetryBridge::HalvioRetryBridge(platform::Queue &mainQueue)
    : mainQueue_(mainQueue)
{
}

void HalvioRetryBridge::didReceiveScriptMessage(const std::string &name, JSCValue *)
{
    if (name != "halvioRetry")
        return;
    mainQueue_.async(platform::weakTask(weak_from_this(), [](HalvioRetryBridge &bridge) {
        // Checked when the task runs, so a handler set or cleared after the message arrived
        // counts.
        if (bridge.onRetry)
            bridge.onRetry();
    }));
}

} // namespace halvio
