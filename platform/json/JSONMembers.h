// Strict reading of the members of JSON objects: a missing key or a value of another JSON type is thrown
// as JSONMemberError, which each caller turns into its own decoding error.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace platform::json_members {

struct JSONMemberError {
    enum class Kind {
        typeMismatch, // a value of the wrong JSON type
        keyNotFound,  // a required key is missing
    };
    Kind kind;
    std::string description;
};

// Whether an integer member may be written as a number with a fraction or exponent whose value is exact.
enum class ExactFloats { rejected, accepted };

[[noreturn]] void typeMismatch(std::string description);
const nlohmann::json &requiredObject(const nlohmann::json &value);
const nlohmann::json &requiredValue(const nlohmann::json &object, const char *key);
bool requiredBoolean(const nlohmann::json &object, const char *key);
int64_t requiredInteger(const nlohmann::json &object, const char *key, ExactFloats floats = ExactFloats::rejected);
uint64_t requiredUnsigned(const nlohmann::json &object, const char *key);
std::string requiredString(const nlohmann::json &object, const char *key);
// Missing and null both read as absent.
std::optional<std::string> optionalString(const nlohmann::json &object, const char *key);

} // namespace platform::json_members
