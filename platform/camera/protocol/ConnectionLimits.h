// The limits on connections to the camera service: the service enforces them
// by closing a connection over the limit as soon as it is accepted.
#pragma once

#include <cstddef>

namespace camera::protocol {

// Connections one process may hold at once. A process needs one for its
// readers and producers, one for a watch and one per extension request it
// has running; this leaves ample room and keeps one process from taking
// what every other process needs.
constexpr size_t kMaxConnectionsPerProcess = 32;

// Connections all processes may hold at once (they are all of one user:
// other users are refused). Each costs a descriptor and a little memory, and
// descriptors must remain for the buffers extensions share.
constexpr size_t kMaxConnections = 512;

} // namespace camera::protocol
