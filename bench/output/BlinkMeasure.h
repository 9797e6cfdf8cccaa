#pragma once

// What the Output benchmark and its wpesrc reference share: the blinking
// demo page's colours and the latency of a change seen on a picture.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace bench {

inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

inline std::int64_t wallMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The blinking page's colour at a pixel: 'r', 'b' or 0.
inline char blinkColour(const std::uint8_t *bgra)
{
    if (bgra[2] > 180 && bgra[0] < 80)
        return 'r';
    if (bgra[0] > 180 && bgra[2] < 80)
        return 'b';
    return 0;
}

// The blinking page turns at every multiple of this many wall-clock milliseconds: no multiple
// of a frame interval, so its changes fall at every phase of the frames that show them.
inline constexpr std::int64_t kBlinkPeriodMilliseconds = 470;

// Latency of a colour change seen at `seenAt` (wall ms).
inline double blinkLatency(std::int64_t seenAt)
{
    return static_cast<double>(seenAt % kBlinkPeriodMilliseconds);
}

} // namespace bench
