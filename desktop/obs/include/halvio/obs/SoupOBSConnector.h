#pragma once

// Connections to the OBS WebSocket server over libsoup.

#include "halvio/obs/OBSRelay.h"

#include <cstdint>
#include <memory>

typedef struct _SoupSession SoupSession;

namespace platform {
class UserDefaults;
}

namespace halvio {

// Opens each connection on a session of its own for the life of the connector, to the address the user's
// settings name at that moment. Every connection does its work on the main context. A connection that is
// being closed and whose peer has not answered within a few seconds is shut. Bound to the main thread.
class SoupOBSConnector final : public OBSConnector {
public:
    // The most one message from OBS may hold. libsoup refuses a larger frame, and a larger message that
    // comes in fragments closes the connection with 1009 as soon as its fragments pass the limit (libsoup
    // 3.2 reassembles them without a limit of its own). Large enough for a full-size screenshot as Base64.
    static constexpr std::uint64_t kMaximumMessageSize = 16 * 1024 * 1024;
    // The most that may wait to be sent: handed to libsoup and not yet taken by OBS, with what the relay has
    // yet to hand over. Past it, the next message is refused with a reason and the connection closed; a
    // peer that stops reading cannot make the app hold more than this and one message.
    static constexpr std::uint64_t kMaximumUnsentBytes = 16 * 1024 * 1024;
    // The reason a send is refused then.
    static constexpr const char *kNotReadingText =
        "OBS WebSocket does not read what is sent to it; the connection is closed.";

    // `defaults` outlives the connector.
    explicit SoupOBSConnector(const platform::UserDefaults &defaults);
    ~SoupOBSConnector() override;

    std::shared_ptr<OBSConnection> open(OBSConnectionEvents events) override;

private:
    const platform::UserDefaults &defaults_;
    SoupSession *session_;
};

} // namespace halvio
