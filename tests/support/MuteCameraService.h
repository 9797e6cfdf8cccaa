// A stand-in for the camera service that misbehaves on purpose: it listens on
// the service's socket, accepts connections, and then answers nothing, only
// the greeting, or a list without its end. Connections it accepted stay open
// until it is destroyed, so a client waiting on one waits for good unless it
// gives up by itself. It serves on a thread of its own; its methods may be
// called from any thread.
#pragma once

#include "platform/media/UniqueFd.h"

#include <atomic>
#include <string>
#include <thread>

namespace testsupport {

class MuteCameraService {
public:
    enum class Behaviour {
        silent,         // not even the greeting
        greetingOnly,   // welcomes, then never answers a request
        listWithoutEnd, // welcomes and answers a list with one entry but no end
    };

    // Listens at `socketPath`; throws std::runtime_error when it cannot.
    MuteCameraService(const std::string &socketPath, Behaviour behaviour);
    ~MuteCameraService();
    MuteCameraService(const MuteCameraService &) = delete;
    MuteCameraService &operator=(const MuteCameraService &) = delete;

    // Stops accepting and removes the socket; connections already accepted stay open.
    void stopListening();
    unsigned connections() const { return connections_; }
    // Extension management requests received so far.
    unsigned requests() const { return requests_; }

private:
    void serve();

    const std::string socketPath_;
    const Behaviour behaviour_;
    media::UniqueFd listener_;
    media::UniqueFd wake_;
    std::atomic<bool> listening_{true};
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> connections_{0};
    std::atomic<unsigned> requests_{0};
    std::thread thread_;
};

} // namespace testsupport
