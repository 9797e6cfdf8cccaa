/*
 * Finds the sink stream's index and decides whether its queue has room.
 */
#include "SinkStream.h"

namespace tirnelo {

std::optional<int64_t> SinkStream::index(int64_t streamCount)
{
    if (streamCount != 2)
        return std::nullopt;
    return 1;
}

bool SinkBackpressure::shouldEnqueue(int64_t count, int64_t capacity)
{
    // A zero or negative capacity accepts nothing, whatever the count.
    return capacity > 0 && count < capacity;
}

} // namespace tirnelo
