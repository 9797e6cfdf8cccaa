// The "halvioFrame" channel: validation, defaults and dispatch of page messages.

#include "halvio/output/HalvioFrameBridge.h"

#include "halvio/navigation/JavaScriptValue.h"

#include <platform/dispatch/Task.h>
#include <platform/encoding/Base64.h>

#include <jsc/jsc.h>

#include <cmath>

namespace halvio {

namespace {

// Turns page messages on one script channel into calls on the bridge's callbacks. A dictionary
// body with a text "action" goes to handleAction, and any other dictionary is taken as a frame; a
// message that fails its checks is dropped without an answer. Actions are queued on the main queue
// through weak tasks, so their callbacks run after the message call has returned, while a frame is
// decoded and handed to onFrame inside that call. Numbers go through number(), which gives the
// message kinds the same conversion and range rules.
std::optional<std::int64_t> numberProperty(JSCValue *object, const char *name)
{
    return HalvioFrameBridge::number(javaScriptProperty(object, name).get());
}

} // namespace

HalvioFrameBridge::HalvioFrameBridge(platform::Queue &mainQueue)
    : mainQueue_(mainQueue)
{
}

// Drops the fraction towards zero: 29.97 gives 29, -0.5 gives 0, and true gives 1. Text, NaN and
// values out of range give nothing, so callers can tell an unusable value from a zero.
std::optional<std::int64_t> HalvioFrameBridge::number(JSCValue *value)
{
    if (!value)
        return std::nullopt;
    if (jsc_value_is_boolean(value))
        return jsc_value_to_boolean(value) ? 1 : 0;
    if (!jsc_value_is_number(value))
        return std::nullopt;
    const double number = std::trunc(jsc_value_to_double(value));
    // -2^63 is the lowest value; 2^63 is already one past the highest.
    constexpr double kLimit = 9223372036854775808.0;
    // Compared as doubles before the cast, since casting a double outside the integer's range is
    // undefined.
    if (!std::isfinite(number) || number < -kLimit || number >= kLimit)
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

void HalvioFrameBridge::didReceiveScriptMessage(const std::string &name, JSCValue *body)
{
    if (name != kChannelName || !isJavaScriptDictionary(body))
        return;
    // A text action settles the kind of message: an unknown one is ignored by handleAction, not
    // tried as a frame.
    if (const std::optional<std::string> action = javaScriptText(javaScriptProperty(body, "action").get()))
        handleAction(*action, body);
    else
        handleFrame(body);
}

void HalvioFrameBridge::handleAction(const std::string &action, JSCValue *body)
{
    if (action == "stopOutputCapture") {
        // The callback is looked up when the task runs, so one set or cleared after queueing
        // counts.
        mainQueue_.async(platform::weakTask(weak_from_this(), [](HalvioFrameBridge &bridge) {
            if (bridge.onStopOutputCapture)
                bridge.onStopOutputCapture();
        }));
    } else if (action == "layoutOutput") {
        const auto width = numberProperty(body, "width");
        const auto height = numberProperty(body, "height");
        // Fractions are already gone here, so a width of 0.5 arrives as 0 and is refused.
        if (!width || !height || *width <= 0 || *height <= 0)
            return;
        mainQueue_.async(platform::weakTask(weak_from_this(), [width = *width, height = *height](HalvioFrameBridge &bridge) {
            if (bridge.onOutputLayout)
                bridge.onOutputLayout(width, height);
        }));
    } else if (action == "captureOutput") {
        std::int64_t values[6];
        const char *keys[] = {"x", "y", "width", "height", "outputWidth", "outputHeight"};
        for (int i = 0; i < 6; ++i) {
            // All six are required: one missing or unusable value drops the whole message. Slots 0
            // to 3 become the rectangle, 4 and 5 the output size.
            const auto value = numberProperty(body, keys[i]);
            if (!value)
                return;
            values[i] = *value;
        }
        const std::int64_t fps = numberProperty(body, "fps").value_or(kDefaultFPS);
        const CaptureRect rect{static_cast<double>(values[0]), static_cast<double>(values[1]),
                               static_cast<double>(values[2]), static_cast<double>(values[3])};
        mainQueue_.async(platform::weakTask(weak_from_this(), [rect, width = values[4], height = values[5],
                                                                fps](HalvioFrameBridge &bridge) {
            if (bridge.onCaptureOutput)
                bridge.onCaptureOutput(rect, width, height, fps);
        }));
    }
}

void HalvioFrameBridge::handleFrame(JSCValue *body)
{
    const JavaScriptValuePtr data = javaScriptProperty(body, "data");
    if (!jsc_value_is_string(data.get()))
        return;
    // Decoded from the engine's copy of the whole text (a data URL can be
    // large); a NUL inside it is part of it, and no base64.
    GBytes *text = jsc_value_to_string_as_bytes(data.get());
    gsize size = 0;
    const auto *characters = text ? static_cast<const char *>(g_bytes_get_data(text, &size)) : nullptr;
    std::optional<std::vector<std::uint8_t>> bytes =
        decodeDataURLPayload(characters ? std::string_view(characters, size) : std::string_view());
    // Released only after decoding, because the view passed to the decoder points into this
    // buffer.
    if (text)
        g_bytes_unref(text);
    if (!bytes || !onFrame)
        return;
    onFrame(makeJpegBytes(std::move(*bytes)), numberProperty(body, "width").value_or(kDefaultFrameWidth),
            numberProperty(body, "height").value_or(kDefaultFrameHeight),
            numberProperty(body, "fps").value_or(kDefaultFPS));
}

std::optional<std::vector<std::uint8_t>> decodeDataURLPayload(std::string_view dataURL)
{
    // Splits at the first comma: "data:image/jpeg;base64,AAAA" leaves "AAAA". The part before it
    // is not examined, and text without a comma gives nothing.
    const std::size_t comma = dataURL.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    return platform::decodeBase64Strict(dataURL.substr(comma + 1));
}

} // namespace halvio
