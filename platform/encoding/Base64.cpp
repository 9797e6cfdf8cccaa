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

    // Whole groups first, four symbols to three bytes, written in place.
    const std::size_t groups = text.size() / 4 - (padding ? 1 : 0);
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 - padding);
    const auto *in = reinterpret_cast<const unsigned char *>(text.data());
    std::uint8_t *out = bytes.data();
    for (std::size_t group = 0; group < groups; ++group, in += 4, out += 3) {
        const std::uint32_t a = kAlphabet[in[0]], b = kAlphabet[in[1]], c = kAlphabet[in[2]], d = kAlphabet[in[3]];
        // Symbols are below 64; only kInvalid has the top bits set.
        if ((a | b | c | d) & 0xc0)
            return std::nullopt;
        const std::uint32_t value = a << 18 | b << 12 | c << 6 | d;
        out[0] = static_cast<std::uint8_t>(value >> 16);
        out[1] = static_cast<std::uint8_t>(value >> 8);
        out[2] = static_cast<std::uint8_t>(value);
    }
    if (!padding)
        return bytes;

    // The last group: two symbols carry one byte and four spare bits, three
    // carry two bytes and two spare bits. Spare bits must be zero, so that
    // every byte string has exactly one encoding.
    const std::uint32_t a = kAlphabet[in[0]], b = kAlphabet[in[1]];
    const std::uint32_t c = padding == 1 ? kAlphabet[in[2]] : 0;
    if (a == kInvalid || b == kInvalid || c == kInvalid)
        return std::nullopt;
    const std::uint32_t value = a << 18 | b << 12 | c << 6;
    if (value & (padding == 2 ? 0xffff : 0xff))
        return std::nullopt;
    out[0] = static_cast<std::uint8_t>(value >> 16);
    if (padding == 1)
        out[1] = static_cast<std::uint8_t>(value >> 8);
    return bytes;
}

} // namespace platform
