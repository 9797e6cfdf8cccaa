// The limits of the buffer exchange that both ends keep: the service
// enforces them, and the link library stays within them.
#pragma once

#include <cstddef>

namespace camera::protocol {

// Buffers one connection may have registered at once. A process registers a
// buffer on its first send and unregisters it as soon as its pool frees it,
// so this bounds the buffers it has alive and shared, not how many it ever
// made. The service disconnects a peer that registers more; the link library
// refuses to share another buffer instead.
constexpr size_t kMaxRegisteredBuffers = 64;

// Frames one reader may hold (queued or in use) per stream before new ones
// are dropped for it; below the allocation thresholds extensions use for
// their pools, so that one reader cannot take all of an extension's buffers.
// Also the capacity of a reader's queue.
constexpr size_t kMaxReaderHolds = 2;

} // namespace camera::protocol
