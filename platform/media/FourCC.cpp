/*
 * Converts between codes and text, most significant byte first: 0x42475241 is "BGRA".
 */
#include "platform/media/FourCC.h"

namespace media {

std::string fourCCString(uint32_t code)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((code >> shift) & 0xff);
        // One unprintable byte discards the characters gathered so far and yields the whole code
        // in decimal.
        if (c < 0x20 || c > 0x7e)
            return std::to_string(code);
        text.push_back(c);
    }
    return text;
}

bool parseFourCC(const std::string& text, uint32_t& code)
{
    if (text.size() != 4)
        return false;
    uint32_t value = 0;
    for (char c : text) {
        if (c < 0x20 || c > 0x7e)
            return false;
        value = (value << 8) | static_cast<unsigned char>(c);
    }
    // Written only on success, so a failed parse leaves the caller's value alone.
    code = value;
    return true;
}

} // namespace media
