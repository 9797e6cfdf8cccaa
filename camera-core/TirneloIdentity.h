#pragma once

#include <string_view>

#include "TirneloCoreExport.h"

namespace tirnelo {

// The fixed identity of the virtual camera device. The texts are
// null-terminated literals.
namespace TirneloIdentity {

inline constexpr std::string_view deviceUID = "B9E1C0F2-6A2E-4B7D-9C3A-2F1E7D4A5C6B";
inline constexpr std::string_view localizedName = "Tirnelo";
inline constexpr std::string_view manufacturer = "brenlowe";

} // namespace TirneloIdentity

// Device identifiers are compared ignoring ASCII letter case.
TIRNELO_CORE_EXPORT bool sameDeviceUID(std::string_view a, std::string_view b);

// True for the 8-4-4-4-12 hexadecimal form of a UUID, in either letter case.
TIRNELO_CORE_EXPORT bool isValidUUID(std::string_view text);

} // namespace tirnelo
