#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

// Decodes standard base64 (RFC 4648, section 4) strictly: the length is a
// multiple of four, '=' appears only as one or two final padding characters,
// the bits that padding leaves over are zero, and any other character,
// whitespace and line breaks included, fails the whole text. Nothing on
// failure; the empty text decodes to no bytes.
std::optional<std::vector<std::uint8_t>> decodeBase64Strict(std::string_view text);

} // namespace platform
