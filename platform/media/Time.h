// Time values with timescales and the host clock.
//
//   Time::make(1, 30)         a rational time of 1/30 s
//   Time::invalid()           "no time" (decode time of a video frame, for example)
//   hostTimeNow()             the host clock (monotonic) in nanoseconds, as a Time
//   hostTimeNanoseconds()     the same as an integer
//
// The host clock is CLOCK_MONOTONIC, so host times of different processes on
// one machine compare directly.
#pragma once

#include <cstdint>

namespace media {

struct Time {
    int64_t value = 0;
    int32_t timescale = 0;
    bool valid = false;

    static constexpr Time make(int64_t value, int32_t timescale)
    {
        return Time{value, timescale, timescale > 0};
    }
    static constexpr Time invalid() { return Time{}; }
    static Time fromSeconds(double seconds, int32_t timescale);

    bool isValid() const { return valid; }
    // NaN for an invalid time.
    double seconds() const;
    // Rounds half away from zero; an invalid time stays invalid.
    Time convertScale(int32_t newTimescale) const;

    friend bool operator==(const Time&, const Time&) = default;
};

constexpr int32_t kNanosecondTimescale = 1'000'000'000;

uint64_t hostTimeNanoseconds();
Time hostTimeNow();
double hostTimeSeconds();

} // namespace media
