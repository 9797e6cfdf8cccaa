#pragma once

// A WebSocket server on 127.0.0.1 that opens one connection properly and then misbehaves, for the relay's
// tests of what a peer must not be able to do to the app.

#include <atomic>
#include <cstdint>
#include <thread>

namespace halvio::testing {

// Serves one connection on a thread of its own, with plain sockets, so that it can do what a well-behaved
// library would not: after the opening handshake it either
//   - greets with a Hello, reads what comes back first (the Identify) and then never reads again
//     (kStopReading), or
//   - sends a text message that never ends, 1 MiB fragments one after the other, until the peer goes or
//     kMostStreamed bytes are out, and then waits for the peer to go (kEndlessMessage).
// Its accessors may be called from any thread.
class HostileOBSServer {
public:
    enum class Behaviour { kStopReading, kEndlessMessage };
    static constexpr std::uint64_t kFragmentBytes = 1024 * 1024;
    static constexpr std::uint64_t kMostStreamed = 512 * kFragmentBytes;

    explicit HostileOBSServer(Behaviour behaviour);
    ~HostileOBSServer();
    HostileOBSServer(const HostileOBSServer &) = delete;
    HostileOBSServer &operator=(const HostileOBSServer &) = delete;

    std::uint16_t port() const { return port_; }
    // The message bytes sent so far (kEndlessMessage).
    std::uint64_t streamed() const { return streamed_; }
    // The first bytes after the Hello have come (kStopReading).
    bool answered() const { return answered_; }
    // The peer has closed or shut its end of the connection.
    bool peerGone() const { return peerGone_; }
    // Done with the connection: the stream ended or the peer went.
    bool finished() const { return finished_; }

private:
    void serve(Behaviour behaviour);
    // Returns once the peer closes or shuts its end, or the server stops.
    void awaitPeersEnd(int fd);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> connection_{-1};
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> streamed_{0};
    std::atomic<bool> answered_{false};
    std::atomic<bool> peerGone_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

} // namespace halvio::testing
