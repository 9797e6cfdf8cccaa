// The "halvioFrame" channel on arbitrary page values (each input a JSON text, made into a value by the
// script engine as a page's postMessage body would be): at most one callback per message, a frame's bytes
// are exactly the strict base64 after the first comma of the whole "data" text, an action callback answers
// exactly its whole action text, and every number handed on is a whole number within range.

#include "halvio/output/HalvioFrameBridge.h"

#include <platform/dispatch/ManualClock.h>
#include <platform/dispatch/ManualQueue.h>

#include <glib.h>
#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool whole(double value)
{
    return std::isfinite(value) && value == std::trunc(value);
}

struct Channel {
    Channel()
        : queue(clock)
        , bridge(std::make_shared<halvio::HalvioFrameBridge>(queue))
    {
        bridge->onFrame = [this](halvio::JpegBytes bytes, std::int64_t, std::int64_t, std::int64_t) {
            ++callbacks;
            frame = std::vector<std::uint8_t>(bytes->begin(), bytes->end());
        };
        bridge->onCaptureOutput = [this](halvio::CaptureRect rect, std::int64_t, std::int64_t, std::int64_t) {
            ++callbacks;
            action = "captureOutput";
            check(whole(rect.x) && whole(rect.y) && whole(rect.width) && whole(rect.height));
        };
        bridge->onStopOutputCapture = [this] {
            ++callbacks;
            action = "stopOutputCapture";
        };
        bridge->onOutputLayout = [this](std::int64_t width, std::int64_t height) {
            ++callbacks;
            action = "layoutOutput";
            check(width > 0 && height > 0);
        };
    }

    platform::ManualClock clock;
    platform::ManualQueue queue;
    std::shared_ptr<halvio::HalvioFrameBridge> bridge;
    JSCContext *context = jsc_context_new();
    int callbacks = 0;
    std::optional<std::string> action;
    std::optional<std::vector<std::uint8_t>> frame;
};

} // namespace

// The script engine keeps values for its collector to free later, so nearly every input would end in a
// whole-heap leak scan (a few runs a second). Leak checks are left to the end of the run, where what the
// engine holds is not ours to account for.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libjavascriptcoregtk-4.1.so\n";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static std::vector<char *> arguments(*argv, *argv + *argc);
    static char noPerInputLeakChecks[] = "-detect_leaks=0";
    arguments.insert(arguments.begin() + 1, noPerInputLeakChecks);
    arguments.push_back(nullptr);
    *argc = static_cast<int>(arguments.size()) - 1;
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Channel *channel = new Channel;
    // A fresh engine now and then: its collector has no reason to run, and this is all it would free.
    static unsigned runs = 0;
    if (++runs % 4096 == 0) {
        g_object_unref(channel->context);
        channel->context = jsc_context_new();
    }
    const std::string text(reinterpret_cast<const char *>(data), size);
    JSCValue *body = jsc_value_new_from_json(channel->context, text.c_str());
    if (jsc_context_get_exception(channel->context))
        jsc_context_clear_exception(channel->context);
    if (!body)
        return 0;

    channel->callbacks = 0;
    channel->action.reset();
    channel->frame.reset();
    channel->bridge->didReceiveScriptMessage(halvio::HalvioFrameBridge::kChannelName, body);
    channel->queue.runPending();
    check(channel->callbacks <= 1);
    g_object_unref(body);

    if (channel->callbacks == 0)
        return 0;
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_object())
        return 0;
    // An action is answered for its whole text, and a body with text "action" is never a frame.
    const bool hasAction = parsed.contains("action") && parsed["action"].is_string();
    if (channel->action)
        check(hasAction && parsed["action"].get<std::string>() == *channel->action);
    if (hasAction)
        check(!channel->frame);
    // A frame is what the whole "data" text says after its first comma, as the JSON reader sees it.
    if (!channel->frame || !parsed.contains("data") || !parsed["data"].is_string())
        return 0;
    const std::string dataURL = parsed["data"].get<std::string>();
    const size_t comma = dataURL.find(',');
    check(comma != std::string::npos);
    gchar *encoded = g_base64_encode(channel->frame->data(), channel->frame->size());
    check(dataURL.substr(comma + 1) == encoded);
    g_free(encoded);
    return 0;
}
