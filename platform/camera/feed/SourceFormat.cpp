/*
 * Checks a format record from the service and converts it to the unsigned, reduced form readers
 * use. Pixel format and size decide whether there is a result at all, while a missing rate only
 * leaves the default 0/1.
 */
#include "platform/camera/feed/SourceFormat.h"

#include "platform/media/FourCC.h"

#include <limits>
#include <numeric>
#include <utility>

namespace camera::feed {

namespace {

constexpr int32_t kMaxSide = 8192;

// 1/value of a duration, reduced; nothing when it does not fit 32 bits.
std::optional<std::pair<uint32_t, uint32_t>> rateOf(const hardware::TimeRecord& duration)
{
    if (!duration.valid || duration.value <= 0 || duration.timescale <= 0)
        return std::nullopt;
    // The rate is the duration turned upside down: value 2 at timescale 60 is 2/60 s, which
    // reduces to 30/1, and 1001 at 30000 gives 30000/1001.
    int64_t numerator = duration.timescale;
    int64_t denominator = duration.value;
    int64_t divisor = std::gcd(numerator, denominator);
    numerator /= divisor;
    denominator /= divisor;
    if (denominator > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    return std::make_pair(static_cast<uint32_t>(numerator), static_cast<uint32_t>(denominator));
}

} // namespace

std::optional<SourceFormat> sourceFormat(const hardware::FormatDescriptionRecord& record,
                                         const hardware::TimeRecord& frameDuration)
{
    const bool knownPixels = record.pixelFormat == media::kPixelFormatBGRA
        || record.pixelFormat == media::kPixelFormat420v || record.pixelFormat == media::kPixelFormat420f;
    // The sides are signed in the record, so they must be found positive before the casts below.
    if (!knownPixels || record.width <= 0 || record.height <= 0 || record.width > kMaxSide
        || record.height > kMaxSide)
        return std::nullopt;
    SourceFormat format;
    format.pixelFormat = record.pixelFormat;
    format.width = static_cast<uint32_t>(record.width);
    format.height = static_cast<uint32_t>(record.height);
    // The stream's own duration comes first; the format's shortest one stands in when that gives
    // no usable rate.
    auto rate = rateOf(frameDuration);
    if (!rate)
        rate = rateOf(record.minFrameDuration);
    if (rate) {
        format.rateNumerator = rate->first;
        format.rateDenominator = rate->second;
    }
    return format;
}

} // namespace camera::feed
