/*
 * Handles device identifier texts by plain ASCII rules, independent of the locale: one function
 * compares two of them, the other tests the UUID shape.
 */
#include "TirneloIdentity.h"

#include <algorithm>
#include <array>

namespace tirnelo {

namespace {

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isHexDigit(char c)
{
    const char lower = asciiLower(c);
    return (c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'f');
}

} // namespace

bool sameDeviceUID(std::string_view a, std::string_view b)
{
    // Texts of different length are unequal, so a prefix does not match.
    return std::ranges::equal(a, b, [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

bool isValidUUID(std::string_view text)
{
    // Zero-based positions: 8, then 8 + 1 + 4 = 13, and so on.
    constexpr std::array<size_t, 4> dashes = { 8, 13, 18, 23 };
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dashHere = std::ranges::find(dashes, i) != dashes.end();
        if (dashHere ? text[i] != '-' : !isHexDigit(text[i]))
            return false;
    }
    return true;
}

} // namespace tirnelo
