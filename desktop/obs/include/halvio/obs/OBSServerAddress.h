#pragma once

// Where the OBS WebSocket server is reached: unencrypted WebSocket to port 4455 of a host that the user's
// settings name, the local machine unless they say otherwise.

#include <cstdint>
#include <string>

namespace platform {
class UserDefaults;
}

namespace halvio {

// The user default that names the OBS host.
inline constexpr const char *obsHostDefaultsKey = "HalvioDesktop.obsWebSocketHost";

struct OBSServerAddress {
    static constexpr const char *kDefaultHost = "localhost";
    static constexpr std::uint16_t kPort = 4455;
    // Where a test harness reads the port of the tests' own servers (platform::testOverrides()); the
    // program itself reads no such variable.
    static constexpr const char *kTestPortVariable = "HALVIO_TEST_OBS_PORT";

    std::string host = kDefaultHost;
    std::uint16_t port = kPort;

    // The host from `defaults` (an empty or missing one is the default), read afresh each time.
    static OBSServerAddress configured(const platform::UserDefaults &defaults);
    // "ws://host:port", no path; an IPv6 address in brackets.
    std::string url() const;
};

} // namespace halvio
