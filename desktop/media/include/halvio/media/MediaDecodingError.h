// Why a media record could not be read from JSON.
#pragma once

#include <string>

namespace halvio {

struct MediaDecodingError {
    enum class Kind {
        typeMismatch, // a value of the wrong JSON type, or not exactly one message key
        keyNotFound,  // a required key is missing
    };
    Kind kind;
    std::string description;
    bool operator==(const MediaDecodingError &) const = default;
};

} // namespace halvio
