#pragma once

#include "halvio/frames/Frame.h"
#include "halvio/navigation/ScriptMessageBridge.h"

#include <platform/dispatch/Queue.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvio {

// A region of the Output web view, in its coordinate space.
struct CaptureRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const CaptureRect &, const CaptureRect &) = default;
};

// "halvioFrame": the Output page's channel to the application. It pushes
// ready-made JPEG frames as data URLs, asks for native capture of a region to
// start or stop, and reports its layout size. Each valid message becomes one
// callback; every invalid one is ignored without a trace. Frame messages are
// handed on within the message callback, action messages on a later turn of
// the main queue, in the order they came. Bound to the main thread.
class HalvioFrameBridge final : public ScriptMessageBridge, public std::enable_shared_from_this<HalvioFrameBridge> {
public:
    static constexpr const char *kChannelName = "halvioFrame";
    static constexpr std::int64_t kDefaultFrameWidth = 640;
    static constexpr std::int64_t kDefaultFrameHeight = 480;
    static constexpr std::int64_t kDefaultFPS = 24;

    explicit HalvioFrameBridge(platform::Queue &mainQueue);

    void didReceiveScriptMessage(const std::string &name, JSCValue *body) override;

    // A page value as a whole number: numbers truncated toward zero, booleans
    // 0 or 1. Nothing for text (even text that looks like a number), null,
    // undefined, arrays and objects, and for a NaN, an infinity or a number
    // outside the signed 64-bit range, which no cast can carry.
    static std::optional<std::int64_t> number(JSCValue *value);

    std::function<void(JpegBytes bytes, std::int64_t width, std::int64_t height, std::int64_t fps)> onFrame;
    std::function<void(CaptureRect rect, std::int64_t outputWidth, std::int64_t outputHeight, std::int64_t fps)>
        onCaptureOutput;
    std::function<void()> onStopOutputCapture;
    std::function<void(std::int64_t width, std::int64_t height)> onOutputLayout;

private:
    void handleAction(const std::string &action, JSCValue *body);
    void handleFrame(JSCValue *body);

    platform::Queue &mainQueue_;
};

// The bytes of a data URL's payload: everything after the first comma,
// decoded as strict base64. What stands before the comma is not examined.
// Nothing when there is no comma or the payload is not valid base64.
std::optional<std::vector<std::uint8_t>> decodeDataURLPayload(std::string_view dataURL);

} // namespace halvio
