#pragma once

// A limit on the size of a whole WebSocket message as its fragments arrive, for libsoup versions that
// only limit each frame.

#include <cstdint>

typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace halvio {

// Makes `connection` fail with 1009 (too big) as soon as the data of the message being received passes
// `limit` bytes, fragment by fragment, before libsoup has gathered more. From then on the payload of every
// data frame is dropped, so that what a peer goes on sending takes no memory; a message that completes
// afterwards is one cut short and must not be used (the connection is no longer open by then). Nothing is
// done, and false returned, where libsoup offers no way to see the fragments. Call it before the main
// context next runs, so that no frame is read before it. Bound to the thread of the connection's context.
bool limitMessageSize(SoupWebsocketConnection *connection, std::uint64_t limit);

} // namespace halvio
