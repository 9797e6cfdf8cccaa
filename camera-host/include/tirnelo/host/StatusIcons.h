// The tray icon of each activation status: the status's symbol name mapped to
// a freedesktop icon name.
#pragma once

#include "ActivationStatus.h"

#include <functional>
#include <string_view>

namespace tirnelo {

// An icon every theme has, for a name the theme lacks.
inline constexpr std::string_view kFallbackIconName = "image-missing";

// The freedesktop name for a symbol name; the fallback for a name not in the table.
std::string_view freedesktopIconName(std::string_view symbolName);

// The icon for `status`, or the fallback when `themeHas` does not know it.
std::string_view statusIconName(const ActivationStatus &status,
                                const std::function<bool(std::string_view)> &themeHas);

} // namespace tirnelo
