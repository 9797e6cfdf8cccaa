#pragma once

// A local obs-websocket server on a thread of its own, for measuring the app's main loop while it serves.

#include "OBSTestServer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

typedef struct _GMainContext GMainContext;

namespace halvio::testing {

// An OBSTestServer that runs on a thread and main context of its own, so that reading the app's requests
// and writing its answers does not count against the app's main loop. `configure` runs on that thread
// before the server listens; the server is touched only there. Its accessors may be called from any thread.
class OBSTestServerThread {
public:
    explicit OBSTestServerThread(std::function<void(OBSTestServer &)> configure);
    ~OBSTestServerThread();
    OBSTestServerThread(const OBSTestServerThread &) = delete;
    OBSTestServerThread &operator=(const OBSTestServerThread &) = delete;

    std::uint16_t port() const { return port_; }
    // The Requests (op 6) every connection has received so far.
    std::size_t requestsReceived() const { return requests_; }

private:
    GMainContext *const context_;
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> requests_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace halvio::testing
