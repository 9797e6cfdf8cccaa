#include "halvio/update/UpdateManifest.h"

#include <nlohmann/json.hpp>

namespace halvio {

namespace {

using nlohmann::json;

struct DecodingFailure {
    std::string description;
};

const json &requiredValue(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end())
        throw DecodingFailure{std::string("The key \"") + key + "\" is missing."};
    return *it;
}

[[noreturn]] void wrongType(const char *key, const char *expected)
{
    throw DecodingFailure{std::string("The value of \"") + key + "\" is not " + expected + "."};
}

int64_t requiredInteger(const json &object, const char *key)
{
    const json &value = requiredValue(object, key);
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX))
            wrongType(key, "a 64-bit integer");
        return value.get<int64_t>();
    }
    // A number written with a fraction or exponent still decodes when exact.
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (number >= -9.2e18 && number <= 9.2e18 && number == double(int64_t(number)))
            return int64_t(number);
    }
    wrongType(key, "a 64-bit integer");
}

std::string requiredString(const json &object, const char *key)
{
    const json &value = requiredValue(object, key);
    if (!value.is_string())
        wrongType(key, "a string");
    return value.get<std::string>();
}

bool requiredBoolean(const json &object, const char *key)
{
    const json &value = requiredValue(object, key);
    if (!value.is_boolean())
        wrongType(key, "a boolean");
    return value.get<bool>();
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

} // namespace

std::variant<HalvioDesktopUpdateManifest, ManifestDecodingError> decodeUpdateManifest(std::string_view body)
{
    const json document = json::parse(body, nullptr, false);
    if (document.is_discarded())
        return ManifestDecodingError{"The data isn't valid JSON."};
    if (!document.is_object())
        return ManifestDecodingError{"The data isn't a JSON object."};

    try {
        HalvioDesktopUpdateManifest manifest;
        manifest.schemaVersion = requiredInteger(document, "schemaVersion");
        manifest.platform = requiredString(document, "platform");
        manifest.architecture = requiredString(document, "architecture");
        manifest.available = requiredBoolean(document, "available");
        manifest.required = requiredBoolean(document, "required");
        manifest.minimumVersion = optionalString(document, "minimumVersion");
        manifest.minimumBuild = optionalString(document, "minimumBuild");
        manifest.downloadPath = optionalString(document, "downloadPath");
        return manifest;
    } catch (const DecodingFailure &failure) {
        return ManifestDecodingError{failure.description};
    }
}

} // namespace halvio
