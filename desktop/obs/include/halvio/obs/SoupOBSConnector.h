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
// settings name at that moment. Every connection does its work on the main context. Bound to the main
// thread.
class SoupOBSConnector final : public OBSConnector {
public:
    // The most one message from OBS may hold. libsoup refuses a larger frame, and a larger message that
    // comes in fragments (which libsoup 3.2 reassembles without a limit of its own) closes the connection
    // once it is whole, before it is parsed or handed to the page. Large enough for a full-size screenshot
    // as Base64.
    static constexpr std::uint64_t kMaximumMessageSize = 16 * 1024 * 1024;

    // `defaults` outlives the connector.
    explicit SoupOBSConnector(const platform::UserDefaults &defaults);
    ~SoupOBSConnector() override;

    std::shared_ptr<OBSConnection> open(OBSConnectionEvents events) override;

private:
    const platform::UserDefaults &defaults_;
    SoupSession *session_;
};

} // namespace halvio
