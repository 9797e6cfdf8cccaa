#pragma once

// The obs-websocket 5 messages the relay builds and reads, and the page event that carries a message to the page.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halvio {

// The relay's own message kind, an op value obs-websocket does not use.
inline constexpr int kRelayFailureOp = 99;
// What the page is told when a connection could not be opened, or has ended.
inline constexpr const char *kOBSUnavailableText = "OBS WebSocket unavailable.";
// Nesting deeper than this is refused before parsing; writing JSON back out recurses once per level.
inline constexpr std::size_t kMaximumJSONNesting = 128;

// obs-websocket 5's authentication string:
// Base64(SHA-256(Base64(SHA-256(password + salt)) + challenge)), Base64 standard with padding.
std::string obsAuthentication(std::string_view password, std::string_view salt, std::string_view challenge);

// When `message` is a Hello (integer "op" 0 with an object "d"), the Identify that answers it: the Hello's
// integer rpcVersion (else 1), no event subscriptions, and the authentication string for `password` when
// the Hello asks for it with text "salt" and "challenge". Nothing for any other message.
std::optional<nlohmann::json> identifyAnswering(const nlohmann::json &message, std::string_view password);

// The JSON text of a page request as an obs-websocket Request (op 6). `requestData` is the JSON text the page's
// engine wrote for its dictionary, passed through as it is: an engine's JSON writer gives valid JSON, so what is
// checked is only what the relay refuses besides. Nothing when it is not one object, not UTF-8, nests deeper
// than kMaximumJSONNesting, or escapes half of a surrogate pair alone (no JSON reader takes that).
std::optional<std::string> obsRequestText(std::string_view requestType, std::string_view requestId,
                                          std::string_view requestData);

// Why a page request was not sent when its requestData could not be written as JSON, or was refused by
// obsRequestText.
std::string unwritableRequestDataText(std::string_view requestId);

// {"op": 99, "d": {"message": text}}.
nlohmann::json relayFailure(std::string text);

// What one text message from OBS comes to: a Hello (an object with integer "op" 0 and an object "d"), to be
// answered with an Identify on its own connection; or for any other JSON object, the page's script that
// carries it; or for anything else (not JSON, not an object, nested too deep), neither.
struct OBSMessage {
    std::optional<nlohmann::json> hello;
    std::string pageScript;
};
OBSMessage readOBSMessage(std::string_view text);

// `text` as one JSON object; nothing for text that is not JSON, JSON that is not an object, and nesting
// deeper than kMaximumJSONNesting.
std::optional<nlohmann::json> parseJSONObject(std::string_view text);

// Compact JSON text. Text that is not UTF-8 cannot come from a parsed message; were it there, it would be
// replaced rather than throw.
std::string jsonText(const nlohmann::json &value);

// The script that dispatches `message` on the page's window as a MessageEvent of type "halvio:obs-message"
// whose data is the message's JSON text, embedded as a JSON string literal so that quotes, backslashes and
// line breaks arrive intact.
std::string obsPageEventScript(const nlohmann::json &message);

} // namespace halvio
