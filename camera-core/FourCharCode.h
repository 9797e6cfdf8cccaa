#pragma once

#include <cstdint>

namespace tirnelo {

// The 32-bit number whose bytes, most significant first, are the four ASCII
// characters: fourCharCode("BGRA") == 0x42475241.
constexpr uint32_t fourCharCode(const char (&code)[5])
{
    return static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24
        | static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16
        | static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8
        | static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

} // namespace tirnelo
