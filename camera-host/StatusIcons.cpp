/*
 * Turns a status's symbol name into an icon name that the desktop theme can draw, with one
 * fallback both for symbols outside the table and for icons the theme lacks.
 */
#include "tirnelo/host/StatusIcons.h"

#include <array>
#include <utility>

namespace tirnelo {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kIcons{{
    {"camera.badge.ellipsis", "camera-web"},
    {"arrow.triangle.2.circlepath", "view-refresh"},
    {"exclamationmark.triangle", "dialog-warning"},
    {"checkmark.circle.fill", "emblem-default"},
    {"xmark.octagon.fill", "dialog-error"},
    {"video.slash", "camera-disabled-symbolic"},
}};

} // namespace

std::string_view freedesktopIconName(std::string_view symbolName)
{
    for (const auto &[symbol, icon] : kIcons) {
        if (symbol == symbolName)
            return icon;
    }
    return kFallbackIconName;
}

std::string_view statusIconName(const ActivationStatus &status,
                                const std::function<bool(std::string_view)> &themeHas)
{
    std::string_view icon = freedesktopIconName(status.systemImage());
    // For "video.slash" the theme is asked about "camera-disabled-symbolic"; the fallback itself
    // is returned without asking.
    return themeHas(icon) ? icon : kFallbackIconName;
}

} // namespace tirnelo
