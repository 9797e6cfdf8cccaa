#pragma once

#include <string>
#include <string_view>

namespace halvio {

// Replaces "&", "<" and ">" (in that order) by their character references.
std::string escapeHTML(std::string_view text);

// The built-in page shown while the site cannot be reached. `escapedDetail`
// goes verbatim into the "Connection details" box.
std::string connectionErrorPage(std::string_view escapedDetail);

} // namespace halvio
