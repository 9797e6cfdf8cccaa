/*
 * Packs the settings into a variant for the web process and checks them when they are unpacked
 * there. Only fromVariant validates; toVariant packs whatever it is given.
 */
#include "halvio/webprocess/WebProcessSettings.h"

namespace halvio {

namespace {

constexpr const char *kUserAgentKey = "user-agent";
constexpr size_t kMaximumUserAgentLength = 512;

// `error` may be null when the caller does not need the reason.
std::optional<WebProcessSettings> failure(std::string *error, std::string message)
{
    if (error)
        *error = std::move(message);
    return std::nullopt;
}

} // namespace

bool isValidUserAgentHeaderValue(const std::string &value)
{
    if (value.empty() || value.size() > kMaximumUserAgentLength)
        return false;
    if (value.front() == ' ' || value.back() == ' ')
        return false;
    for (const char c : value) {
        // Control characters such as line breaks would end the header early. Bytes from 0x80 up
        // fail as well, whether char is signed (negative) or not.
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

// Returns a floating reference, which the caller must sink.
GVariant *WebProcessSettings::toVariant() const
{
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, kUserAgentKey, "s", userAgent.c_str());
    return g_variant_dict_end(&dict);
}

std::optional<WebProcessSettings> WebProcessSettings::fromVariant(GVariant *variant, std::string *error)
{
    if (!variant)
        return failure(error, "no web process settings were given");
    if (!g_variant_is_of_type(variant, G_VARIANT_TYPE_VARDICT))
        return failure(error, std::string("web process settings are of type ") + g_variant_get_type_string(variant) +
                                  ", not a{sv}");
    // Null for a missing key and for a value that is not a string. Otherwise it is a new
    // reference, released once the text has been copied.
    GVariant *userAgent = g_variant_lookup_value(variant, kUserAgentKey, G_VARIANT_TYPE_STRING);
    if (!userAgent)
        return failure(error, "web process settings carry no user-agent string");
    WebProcessSettings settings;
    settings.userAgent = g_variant_get_string(userAgent, nullptr);
    g_variant_unref(userAgent);
    if (!isValidUserAgentHeaderValue(settings.userAgent))
        return failure(error, "the user agent is not a valid header value");
    return settings;
}

} // namespace halvio
