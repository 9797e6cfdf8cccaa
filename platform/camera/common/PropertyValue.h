// PropertyValue: what a camera property holds, a number, a real number, a
// text or a time value. Empty (monostate) means "no value".
#pragma once

#include "platform/media/Time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace camera {

using PropertyValue = std::variant<std::monostate, int64_t, double, std::string, media::Time>;

inline std::optional<int64_t> numberValue(const PropertyValue& value)
{
    if (const auto* number = std::get_if<int64_t>(&value))
        return *number;
    return std::nullopt;
}

inline bool isNumber(const PropertyValue& value)
{
    return std::holds_alternative<int64_t>(value);
}

} // namespace camera
