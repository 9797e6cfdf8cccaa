/*
 * Reads members of JSON objects strictly: look the key up, check the stored type, and only then
 * convert. Failures leave as a JSONMemberError, with the key named in the text when a member is at
 * fault. Pass the value through requiredObject first, because find on anything but an object comes
 * back empty and would be reported as a missing key. The returned references point into the
 * caller's JSON and live no longer than it does.
 */
#include "platform/json/JSONMembers.h"

namespace platform::json_members {

using nlohmann::json;

namespace {

[[noreturn]] void wrongType(const char *key, const char *expected)
{
    typeMismatch(std::string("The value of \"") + key + "\" is not " + expected + ".");
}

} // namespace

void typeMismatch(std::string description)
{
    throw JSONMemberError{JSONMemberError::Kind::typeMismatch, std::move(description)};
}

const json &requiredObject(const json &value)
{
    if (!value.is_object())
        typeMismatch("The value isn't a JSON object.");
    return value;
}

const json &requiredValue(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end())
        throw JSONMemberError{JSONMemberError::Kind::keyNotFound, std::string("The key \"") + key + "\" is missing."};
    return *it;
}

bool requiredBoolean(const json &object, const char *key)
{
    const json &value = requiredValue(object, key);
    if (!value.is_boolean())
        wrongType(key, "a boolean");
    return value.get<bool>();
}

int64_t requiredInteger(const json &object, const char *key, ExactFloats floats)
{
    const json &value = requiredValue(object, key);
    if (value.is_number_integer()) {
        // Larger unsigned values would turn negative in the conversion below: 9223372036854775808
        // is refused here.
        if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX))
            wrongType(key, "a 64-bit integer");
        return value.get<int64_t>();
    }
    if (floats == ExactFloats::accepted && value.is_number_float()) {
        const double number = value.get<double>();
        // The range is tested first because casting a double outside int64_t is undefined. The
        // round trip then rejects fractions: 1.5e3 gives 1500, while 2.5 truncates to 2 and no
        // longer matches.
        if (number >= -9.2e18 && number <= 9.2e18 && number == double(int64_t(number)))
            return int64_t(number);
    }
    wrongType(key, "a 64-bit integer");
}

uint64_t requiredUnsigned(const json &object, const char *key)
{
    const json &value = requiredValue(object, key);
    // A non-negative number may be stored as signed, so the sign decides, not the storage type.
    // Converting -1 would give 18446744073709551615.
    if (!value.is_number_integer() || (!value.is_number_unsigned() && value.get<int64_t>() < 0))
        wrongType(key, "an unsigned 64-bit integer");
    return value.get<uint64_t>();
}

std::string requiredString(const json &object, const char *key)
{
    const json &value = requiredValue(object, key);
    if (!value.is_string())
        wrongType(key, "a string");
    return value.get<std::string>();
}

std::optional<std::string> optionalString(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        wrongType(key, "a string");
    return it->get<std::string>();
}

} // namespace platform::json_members
