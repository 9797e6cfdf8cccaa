#pragma once

#include <cstdint>
#include <optional>

#include "TirneloCoreExport.h"

namespace tirnelo {

// The device publishes the source stream first and the sink stream second.
namespace SinkStream {

// 1 for a list of exactly two streams; any other length is a device the
// caller does not understand.
TIRNELO_CORE_EXPORT std::optional<int64_t> index(int64_t streamCount);

} // namespace SinkStream

namespace SinkBackpressure {

// Whether a producer may enqueue one more frame; when not, the frame is
// dropped rather than waiting for room.
TIRNELO_CORE_EXPORT bool shouldEnqueue(int64_t count, int64_t capacity);

} // namespace SinkBackpressure

} // namespace tirnelo
