// The native media channel's control messages and their JSON form.
#include "halvio/media/HalvioMediaMessage.h"

#include "MediaJSONReading.h"

#include <array>

namespace halvio {

using nlohmann::json;

namespace {

// Turns a control message into a JSON object with a single key, the name of its case, whose value
// is an object with that case's fields, and reads the same shape back. Encoding picks an overload
// by visiting the variant; decoding looks for the key first, then reads the payload, and hands a
// member error back as a value instead of letting it escape.
struct EncodeCase {
    json operator()(const HalvioMediaMessage::Start &start) const
    {
        return {{"start",
                 {{"sessionToken", start.sessionToken},
                  {"videoWidth", start.videoWidth},
                  {"videoHeight", start.videoHeight},
                  {"videoFPS", start.videoFPS}}}};
    }
    json operator()(const HalvioMediaMessage::Stop &) const { return {{"stop", json::object()}}; }
    json operator()(const HalvioMediaMessage::Status &) const { return {{"status", json::object()}}; }
    json operator()(const HalvioMediaMessage::Heartbeat &) const { return {{"heartbeat", json::object()}}; }
};

// Has to match the keys written by EncodeCase: a name absent here is not recognised when decoding.
constexpr std::array<const char *, 4> kCaseNames = {"start", "stop", "status", "heartbeat"};

} // namespace

json encodeMediaMessage(const HalvioMediaMessage &message)
{
    return std::visit(EncodeCase{}, message.value);
}

std::variant<HalvioMediaMessage, MediaDecodingError> decodeMediaMessage(const json &value)
{
    using namespace platform::json_members;
    try {
        const json &object = requiredObject(value);
        const char *name = nullptr;
        int recognised = 0;
        for (const char *candidate : kCaseNames) {
            if (object.contains(candidate)) {
                name = candidate;
                ++recognised;
            }
        }
        // Only known names count: "start" together with "stop" makes 2 and is refused, as is an
        // empty object with 0, while an unknown key beside "stop" is ignored.
        if (recognised != 1)
            typeMismatch("Invalid number of keys found, expected one.");

        const json &payload = requiredObject(object.at(name));
        const std::string_view caseName = name;
        if (caseName == "start") {
            HalvioMediaMessage::Start start;
            start.sessionToken = requiredString(payload, "sessionToken");
            start.videoWidth = requiredInteger(payload, "videoWidth");
            start.videoHeight = requiredInteger(payload, "videoHeight");
            start.videoFPS = requiredInteger(payload, "videoFPS");
            return HalvioMediaMessage{start};
        }
        if (caseName == "stop")
            return HalvioMediaMessage{HalvioMediaMessage::Stop{}};
        if (caseName == "status")
            return HalvioMediaMessage{HalvioMediaMessage::Status{}};
        // Reached by elimination, so a name added to kCaseNames needs its own branch above or it
        // would decode as a heartbeat.
        return HalvioMediaMessage{HalvioMediaMessage::Heartbeat{}};
    } catch (JSONMemberError &failure) {
        return mediaDecodingError(std::move(failure));
    }
}

} // namespace halvio
