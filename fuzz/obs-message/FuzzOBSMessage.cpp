// A text message from OBS's port as the relay reads it: a Hello is answered with a well-formed Identify,
// and any other message reaches the page as a script that dispatches exactly that message, whose JSON
// text is one string literal between the script's fixed ends.

#include "halvio/obs/OBSProtocol.h"

#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view kScriptStart = "window.dispatchEvent(new MessageEvent('halvio:obs-message',{data:";
constexpr std::string_view kScriptEnd = "}));";

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const halvio::OBSMessage message = halvio::readOBSMessage(text);
    if (message.hello) {
        check(message.pageScript.empty());
        const std::optional<nlohmann::json> identify = halvio::identifyAnswering(*message.hello, "password");
        check(identify.has_value());
        const nlohmann::json &d = (*identify)["d"];
        check((*identify)["op"] == 1 && d["rpcVersion"].is_number_integer() && d["eventSubscriptions"] == 0);
        check(!d.contains("authentication") || d["authentication"].is_string());
        check(halvio::parseJSONObject(halvio::jsonText(*identify)) == identify);
        return 0;
    }
    if (message.pageScript.empty())
        return 0;

    const std::string &script = message.pageScript;
    check(script.size() >= kScriptStart.size() + kScriptEnd.size());
    check(std::string_view(script).substr(0, kScriptStart.size()) == kScriptStart);
    check(std::string_view(script).substr(script.size() - kScriptEnd.size()) == kScriptEnd);
    const std::string_view literal(script.data() + kScriptStart.size(),
                                   script.size() - kScriptStart.size() - kScriptEnd.size());
    // One JSON string literal (valid as a script's too), free of raw line breaks and control characters.
    for (const char c : literal)
        check(static_cast<unsigned char>(c) >= 0x20);
    const nlohmann::json carried = nlohmann::json::parse(literal, nullptr, false);
    check(carried.is_string());
    // The page reads the same message that came.
    const std::optional<nlohmann::json> sent = halvio::parseJSONObject(text);
    const std::optional<nlohmann::json> received = halvio::parseJSONObject(carried.get<std::string>());
    check(sent && received && *sent == *received);
    return 0;
}
