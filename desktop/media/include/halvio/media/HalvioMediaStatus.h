// The media coordinator's observable state and its JSON form.
#pragma once

#include "halvio/media/MediaDecodingError.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace halvio {

struct HalvioMediaStatus {
    bool cameraAvailable = false;
    bool microphoneAvailable = false;
    uint64_t videoFramesSent = 0;
    uint64_t audioFramesSent = 0;
    std::optional<std::string> lastError;

    bool operator==(const HalvioMediaStatus &) const = default;
};

// "lastError" is left out when absent, never written as null.
nlohmann::json encodeMediaStatus(const HalvioMediaStatus &status);
// The four counters and flags are required with their types; "lastError" may be missing or null.
std::variant<HalvioMediaStatus, MediaDecodingError> decodeMediaStatus(const nlohmann::json &value);

} // namespace halvio
