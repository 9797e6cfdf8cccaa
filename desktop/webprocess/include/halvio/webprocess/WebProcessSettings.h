#pragma once

#include <glib.h>

#include <optional>
#include <string>

namespace halvio {

// What the browser view's web process extension is told at start: the UI
// process sends it as the extension's initialization data, so the values
// live in one place.
struct WebProcessSettings {
    // Sent as the User-Agent header of every request and answered by
    // navigator.userAgent and navigator.appVersion in every frame.
    std::string userAgent;

    // A new floating a{sv} dictionary.
    GVariant *toVariant() const;
    // Absent, with `error` set, when `variant` is not such a dictionary or
    // carries a user agent that cannot stand in a header.
    static std::optional<WebProcessSettings> fromVariant(GVariant *variant, std::string *error = nullptr);
};

// True for a non-empty header value of printable ASCII without leading or
// trailing space, short enough for any server to take.
bool isValidUserAgentHeaderValue(const std::string &value);

} // namespace halvio
