#pragma once

#include <optional>
#include <string_view>

namespace halvio {

// True when the running version/build is below the minimum, false when not,
// absent when any of the four texts is not a well-formed dotted version or
// build number. Versions compare numerically piece by piece (missing pieces
// count as 0); the builds decide only between equal versions.
std::optional<bool> isBelowRequiredVersion(std::string_view version, std::string_view build,
                                           std::string_view minimumVersion, std::string_view minimumBuild);

} // namespace halvio
