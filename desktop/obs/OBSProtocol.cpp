// obs-websocket 5 messages: Identify with its authentication, Request, the relay's failure event, and the
// page event script.

#include "halvio/obs/OBSProtocol.h"

#include <glib.h>

#include <memory>

namespace halvio {

namespace {

struct GFree {
    void operator()(gchar *text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFree>;

// Base64(SHA-256(text)).
std::string base64Digest(std::string_view first, std::string_view second)
{
    // Feeding both pieces into one running checksum gives the digest of their concatenation
    // without building that string.
    GChecksum *checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar *>(first.data()), first.size());
    g_checksum_update(checksum, reinterpret_cast<const guchar *>(second.data()), second.size());
    guint8 digest[32];
    // Goes in as the room in the buffer and comes back as the bytes written, 32 for SHA-256, which
    // encode to 44 characters.
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    const GText encoded(g_base64_encode(digest, length));
    return encoded.get();
}

// False as soon as brackets outside strings nest deeper than `limit`.
bool nestingWithin(std::string_view text, std::size_t limit)
{
    // Only depth is judged here, before the parser builds any values. Mismatched bracket kinds and
    // other bad syntax pass and are left to the parser.
    std::size_t depth = 0;
    bool inString = false;
    // In "a\"[" the backslash sets this, so the quote after it does not end the string and the
    // bracket is not counted.
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit)
                return false;
        } else if ((c == '}' || c == ']') && depth > 0) {
            // The depth is unsigned; the test above keeps a stray closing bracket from wrapping it
            // around.
            --depth;
        }
    }
    return true;
}

// A hexadecimal UTF-16 unit of four digits, or nothing.
std::optional<unsigned> utf16Unit(std::string_view digits)
{
    // Each digit shifts the sum by four bits: "00e9" gives 0, 0, 14, then 14 * 16 + 9 = 233.
    unsigned unit = 0;
    for (const char c : digits) {
        const int value = g_ascii_xdigit_value(c);
        if (value < 0)
            return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(value);
    }
    return unit;
}

// Whether `text`, valid JSON from an engine's writer, is an object nesting no deeper than `limit` whose \u
// escapes pair every surrogate half. One pass, so that a message of megabytes costs about a copy.
bool passableObject(std::string_view text, std::size_t limit)
{
    // The text is later pasted into the request as it is, so broken UTF-8 has to be refused here.
    // Leading white space is refused as well.
    if (text.empty() || text.front() != '{' || !g_utf8_validate_len(text.data(), text.size(), nullptr))
        return false;
    std::size_t depth = 0;
    bool inString = false;
    // An escaped high surrogate that its low half must follow at once.
    bool awaitingLowHalf = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // No high half is ever pending here, because the closing quote after one is already
        // refused inside the string.
        if (!inString) {
            if (c == '"')
                inString = true;
            else if ((c == '{' || c == '[') && ++depth > limit)
                return false;
            else if ((c == '}' || c == ']') && depth > 0)
                --depth;
            continue;
        }
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == 'u') {
            // An escape takes six bytes from the backslash. Without this test substr would return
            // fewer digits and a cut-off escape could pass.
            if (i + 6 > text.size())
                return false;
            const std::optional<unsigned> unit = utf16Unit(text.substr(i + 2, 4));
            if (!unit)
                return false;
            const bool low = *unit >= 0xDC00 && *unit <= 0xDFFF;
            if (low != awaitingLowHalf)
                return false;
            awaitingLowHalf = *unit >= 0xD800 && *unit <= 0xDBFF;
            // Five here and one from the loop step over the whole escape.
            i += 5;
            continue;
        }
        if (awaitingLowHalf)
            return false;
        if (c == '\\')
            ++i;
        else if (c == '"')
            inString = false;
    }
    return !inString && !awaitingLowHalf;
}

} // namespace

// The order matters: password before salt, then the Base64 text of that digest, not its raw bytes,
// before the challenge.
std::string obsAuthentication(std::string_view password, std::string_view salt, std::string_view challenge)
{
    const std::string secret = base64Digest(password, salt);
    return base64Digest(secret, challenge);
}

// Gives nothing unless the message is a Hello, that is, op 0 with an object in "d". The relay
// dereferences the result unchecked, relying on readOBSMessage having made the same test, so the
// two must stay in step.
std::optional<nlohmann::json> identifyAnswering(const nlohmann::json &message, std::string_view password)
{
    const auto op = message.find("op");
    const auto hello = message.find("d");
    if (op == message.end() || !op->is_number_integer() || *op != 0 || hello == message.end() || !hello->is_object())
        return std::nullopt;

    const auto rpcVersion = hello->find("rpcVersion");
    // The version offered in the Hello is echoed back, or 1 when it is missing or no integer. Zero
    // subscriptions ask for no events.
    nlohmann::json identify = {
        {"rpcVersion", rpcVersion != hello->end() && rpcVersion->is_number_integer() ? *rpcVersion : nlohmann::json(1)},
        {"eventSubscriptions", 0},
    };
    // Without a complete challenge the key is left out and the password goes unused.
    const auto authentication = hello->find("authentication");
    if (authentication != hello->end() && authentication->is_object()) {
        const auto salt = authentication->find("salt");
        const auto challenge = authentication->find("challenge");
        if (salt != authentication->end() && salt->is_string() && challenge != authentication->end() &&
            challenge->is_string())
            identify["authentication"] =
                obsAuthentication(password, salt->get_ref<const std::string &>(),
                                  challenge->get_ref<const std::string &>());
    }
    return nlohmann::json{{"op", 1}, {"d", std::move(identify)}};
}

// Called on the relay's writer queue. The data is copied in as text, never parsed, so the check
// before it is what keeps the whole message well formed.
std::optional<std::string> obsRequestText(std::string_view requestType, std::string_view requestId,
                                          std::string_view requestData)
{
    if (!passableObject(requestData, kMaximumJSONNesting))
        return std::nullopt;
    // Going through jsonText quotes and escapes the page's strings, so a quote in an id cannot end
    // its field early.
    const std::string type = jsonText(nlohmann::json(requestType));
    const std::string id = jsonText(nlohmann::json(requestId));
    constexpr std::string_view opening = R"({"op":6,"d":{"requestType":)";
    constexpr std::string_view idKey = R"(,"requestId":)";
    constexpr std::string_view dataKey = R"(,"requestData":)";
    std::string text;
    // The last 2 is for the closing "}}".
    text.reserve(opening.size() + type.size() + idKey.size() + id.size() + dataKey.size() + requestData.size() + 2);
    text.append(opening).append(type).append(idKey).append(id).append(dataKey).append(requestData).append("}}");
    return text;
}

// Serves both refusals in OBSRelay::send: data the page's engine could not write, and text that
// obsRequestText turned down.
std::string unwritableRequestDataText(std::string_view requestId)
{
    return "The requestData of request \"" + std::string(requestId) +
           "\" cannot be sent: it holds a cycle, a value JSON cannot hold, or nesting deeper than " +
           std::to_string(kMaximumJSONNesting) + " levels.";
}

// Shaped like a message from OBS, with "op" and "d", so it can go through the same page event
// script.
nlohmann::json relayFailure(std::string text)
{
    return {{"op", kRelayFailureOp}, {"d", {{"message", std::move(text)}}}};
}

std::optional<nlohmann::json> parseJSONObject(std::string_view text)
{
    if (!nestingWithin(text, kMaximumJSONNesting))
        return std::nullopt;
    // With exceptions off, bad syntax yields a discarded value, which is no object and so fails
    // the next test.
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_object())
        return std::nullopt;
    return value;
}

// Writes one compact line and keeps non-ASCII characters as they are. Invalid UTF-8 becomes the
// replacement character; the default handler would throw.
std::string jsonText(const nlohmann::json &value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Fills at most one field: a Hello stays with the relay, any other object becomes a script, and
// text that is no acceptable object leaves both empty, which the relay's read ignores.
OBSMessage readOBSMessage(std::string_view text)
{
    OBSMessage read;
    std::optional<nlohmann::json> message = parseJSONObject(text);
    if (!message)
        return read;
    const auto op = message->find("op");
    const auto d = message->find("d");
    if (op != message->end() && op->is_number_integer() && *op == 0 && d != message->end() && d->is_object())
        read.hello = std::move(message);
    else
        read.pageScript = obsPageEventScript(*message);
    return read;
}

std::string obsPageEventScript(const nlohmann::json &message)
{
    // Written twice: the inner call makes the JSON text, the outer one quotes it as a script
    // string. {"op":5} becomes "{\"op\":5}", so the page receives text in data and not an object.
    const std::string literal = jsonText(nlohmann::json(jsonText(message)));
    return "window.dispatchEvent(new MessageEvent('halvio:obs-message',{data:" + literal + "}));";
}

} // namespace halvio
