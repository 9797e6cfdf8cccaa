// The control messages of a native media channel and their JSON form: one key, the case name, over an object.
#pragma once

#include "halvio/media/MediaDecodingError.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace halvio {

struct HalvioMediaMessage {
    struct Start {
        std::string sessionToken;
        int64_t videoWidth = 0;
        int64_t videoHeight = 0;
        int64_t videoFPS = 0;
        bool operator==(const Start &) const = default;
    };
    struct Stop {
        bool operator==(const Stop &) const = default;
    };
    struct Status {
        bool operator==(const Status &) const = default;
    };
    struct Heartbeat {
        bool operator==(const Heartbeat &) const = default;
    };

    std::variant<Start, Stop, Status, Heartbeat> value;
    bool operator==(const HalvioMediaMessage &) const = default;
};

// {"start": {"sessionToken": …, "videoWidth": …, "videoHeight": …, "videoFPS": …}}, {"stop": {}}, …
nlohmann::json encodeMediaMessage(const HalvioMediaMessage &message);
// Keys other than the four case names are ignored; exactly one case name must be present, over an object.
// A "start" object needs its four members; the other cases' objects may hold anything.
std::variant<HalvioMediaMessage, MediaDecodingError> decodeMediaMessage(const nlohmann::json &value);

} // namespace halvio
