// Strict base64 decoding for input that crosses a trust boundary.

#include "platform/encoding/Base64.h"

#include <array>

namespace platform {

namespace {

constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> makeAlphabet()
{
    std::array<std::uint8_t, 256> values{};
    values.fill(kInvalid);
    constexpr char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint8_t i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(kSymbols[i])] = i;
    return values;
}

constexpr std::array<std::uint8_t, 256> kAlphabet = makeAlphabet();

} // namespace

std::optional<std::vector<std::uint8_t>> decodeBase64Strict(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;

    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    const std::size_t symbols = text.size() - padding;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        const std::uint8_t value = kAlphabet[static_cast<unsigned char>(text[i])];
        if (value == kInvalid)
            return std::nullopt;
        group = group << 6 | value;
        if (i % 4 == 3) {
            bytes.push_back(static_cast<std::uint8_t>(group >> 16));
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
            bytes.push_back(static_cast<std::uint8_t>(group));
            group = 0;
        }
    }
    // The last group: two symbols carry one byte and four spare bits, three
    // carry two bytes and two spare bits. Spare bits must be zero, so that
    // every byte string has exactly one encoding.
    if (padding == 2) {
        if (group & 0xf)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (padding == 1) {
        if (group & 0x3)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(group >> 10));
        bytes.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return bytes;
}

} // namespace platform
