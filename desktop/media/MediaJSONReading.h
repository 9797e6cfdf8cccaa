// Strict reading of JSON members for the media records: a failure is thrown as MediaDecodingError.
#pragma once

#include "halvio/media/MediaDecodingError.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace halvio::media_json {

[[noreturn]] void typeMismatch(std::string description);
const nlohmann::json &requiredObject(const nlohmann::json &value);
const nlohmann::json &requiredValue(const nlohmann::json &object, const char *key);
bool requiredBoolean(const nlohmann::json &object, const char *key);
int64_t requiredInteger(const nlohmann::json &object, const char *key);
uint64_t requiredUnsigned(const nlohmann::json &object, const char *key);
std::string requiredString(const nlohmann::json &object, const char *key);
// Missing and null both read as absent.
std::optional<std::string> optionalString(const nlohmann::json &object, const char *key);

} // namespace halvio::media_json
