/*
 * Decides whether a running version and build lie below a required minimum. Versions are split at
 * the dots into integers and compared piece by piece, and the build number only breaks a tie. Text
 * that does not parse gives no answer rather than a guess, which callers must tell apart from
 * false.
 */
#include "halvio/update/VersionComparison.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace halvio {

namespace {

// A decimal signed 64-bit integer: optional sign, one or more digits, nothing else.
std::optional<int64_t> parseInteger(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;

    // Parse the magnitude as unsigned so that INT64_MIN is representable.
    uint64_t magnitude = 0;
    // Only digits are left here, so the remaining failure is a number too large for 64 bits.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    if (negative) {
        if (magnitude > uint64_t(INT64_MAX) + 1)
            return std::nullopt;
        // Negating in unsigned arithmetic avoids signed overflow for INT64_MIN, whose magnitude is
        // INT64_MAX + 1.
        return int64_t(0 - magnitude);
    }
    if (magnitude > uint64_t(INT64_MAX))
        return std::nullopt;
    return int64_t(magnitude);
}

// "1.10" gives {1, 10}. An empty piece, as in "1..2" or "1.", makes the whole version invalid.
std::optional<std::vector<int64_t>> parseVersion(std::string_view text)
{
    std::vector<int64_t> pieces;
    while (true) {
        const size_t dot = text.find('.');
        const auto piece = parseInteger(text.substr(0, dot));
        if (!piece)
            return std::nullopt;
        pieces.push_back(*piece);
        if (dot == std::string_view::npos)
            return pieces;
        text.remove_prefix(dot + 1);
    }
}

} // namespace

std::optional<bool> isBelowRequiredVersion(std::string_view version, std::string_view build,
                                           std::string_view minimumVersion, std::string_view minimumBuild)
{
    const auto running = parseVersion(version);
    const auto minimum = parseVersion(minimumVersion);
    const auto runningBuild = parseInteger(build);
    const auto requiredBuild = parseInteger(minimumBuild);
    if (!running || !minimum || !runningBuild || !requiredBuild)
        return std::nullopt;

    // The shorter version is padded with zeros, so "1.2" equals "1.2.0". Pieces compare as
    // numbers: "1.9" is below "1.10", because 9 < 10.
    const size_t length = std::max(running->size(), minimum->size());
    for (size_t i = 0; i < length; ++i) {
        const int64_t have = i < running->size() ? (*running)[i] : 0;
        const int64_t need = i < minimum->size() ? (*minimum)[i] : 0;
        if (have != need)
            return have < need;
    }
    return *runningBuild < *requiredBuild;
}

} // namespace halvio
