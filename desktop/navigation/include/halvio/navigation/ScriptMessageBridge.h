#pragma once

#include <platform/dispatch/Queue.h>

#include <functional>
#include <memory>
#include <string>

typedef struct _JSCValue JSCValue;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace halvio {

// A receiver of the messages a page posts with
// window.webkit.messageHandlers.<name>.postMessage(body).
class ScriptMessageBridge {
public:
    virtual ~ScriptMessageBridge();
    // Runs on the main thread.
    virtual void didReceiveScriptMessage(const std::string &name, JSCValue *body) = 0;
};

// Makes `name` available to pages of `manager` and hands its messages to
// `bridge`, which the content manager holds weakly.
void registerScriptMessageBridge(WebKitUserContentManager *manager, const std::string &name,
                                 const std::shared_ptr<ScriptMessageBridge> &bridge);

// "halvioRetry": the error page's "Try again now" button.
class HalvioRetryBridge final : public ScriptMessageBridge, public std::enable_shared_from_this<HalvioRetryBridge> {
public:
    explicit HalvioRetryBridge(platform::Queue &mainQueue);

    // Whatever the message body, queues onRetry on the main queue.
    void didReceiveScriptMessage(const std::string &name, JSCValue *body) override;

    std::function<void()> onRetry;

private:
    platform::Queue &mainQueue_;
};

} // namespace halvio
