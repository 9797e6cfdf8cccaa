/*
 * Converts times between seconds and integer timescales and reads the monotonic host clock. Input
 * that cannot be converted gives an invalid time, or NaN for seconds.
 */
#include "platform/media/Time.h"

#include <cmath>
#include <limits>
#include <time.h>

namespace media {

Time Time::fromSeconds(double seconds, int32_t timescale)
{
    if (timescale <= 0 || !std::isfinite(seconds))
        return invalid();
    double scaled = std::round(seconds * timescale);
    if (scaled > static_cast<double>(std::numeric_limits<int64_t>::max())
        || scaled < static_cast<double>(std::numeric_limits<int64_t>::min()))
        return invalid();
    return make(static_cast<int64_t>(scaled), timescale);
}

double Time::seconds() const
{
    if (!valid)
        return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(value) / timescale;
}

Time Time::convertScale(int32_t newTimescale) const
{
    if (!valid || newTimescale <= 0)
        return invalid();
    if (newTimescale == timescale)
        return *this;
    // 128-bit intermediate so nanosecond host times do not overflow.
    __int128 scaled = static_cast<__int128>(value) * newTimescale;
    // Division truncates toward zero, so the remainder has the sign of scaled. For -1/2 at scale 1
    // the quotient is 0 and the remainder -1; doubled, it reaches the timescale 2, and the sign of
    // scaled turns the result into -1.
    __int128 quotient = scaled / timescale;
    __int128 remainder = scaled % timescale;
    if (remainder != 0 && 2 * (remainder < 0 ? -remainder : remainder) >= timescale)
        quotient += scaled < 0 ? -1 : 1;
    // Scaling up can leave the 64-bit range: 10,000,000,000 s in nanoseconds is 10^19, above about
    // 9.22 * 10^18.
    if (quotient > std::numeric_limits<int64_t>::max() || quotient < std::numeric_limits<int64_t>::min())
        return invalid();
    return make(static_cast<int64_t>(quotient), newTimescale);
}

uint64_t hostTimeNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(now.tv_nsec);
}

Time hostTimeNow()
{
    return Time::make(static_cast<int64_t>(hostTimeNanoseconds()), kNanosecondTimescale);
}

double hostTimeSeconds()
{
    // A double holds whole nanoseconds exactly only up to 2^53, about 104 days of clock time.
    return static_cast<double>(hostTimeNanoseconds()) / 1e9;
}

} // namespace media
