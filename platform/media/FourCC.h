// Four-character codes: the 32-bit number whose bytes, most significant
// first, are four ASCII characters ('BGRA', 'dev#', 'glob').
#pragma once

#include <cstdint>
#include <string>

namespace media {

constexpr uint32_t fourCC(const char (&code)[5])
{
    return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24)
        | (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16)
        | (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8)
        | static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

// The four characters, or the decimal number when any byte is not printable.
std::string fourCCString(uint32_t code);

// Parses exactly four printable ASCII characters.
bool parseFourCC(const std::string& text, uint32_t& code);

constexpr uint32_t kPixelFormatBGRA = fourCC("BGRA");
// Bi-planar 4:2:0: a luma plane and an interleaved Cb, Cr plane (NV12).
constexpr uint32_t kPixelFormat420v = fourCC("420v"); // video range
constexpr uint32_t kPixelFormat420f = fourCC("420f"); // full range

} // namespace media
