#pragma once

// OBS Studio from the distribution, run headless with its WebSocket server on, for the relay's real-OBS
// test and benchmark.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace halvio::testing {

// One run of `obs` under the current display, with a fresh HOME whose global.ini switches the WebSocket
// server on at port 4455 with authentication and keeps the first-run wizard away; no session bus (it would
// start one, and portals, that outlive it). Ready once its log says the server has started; stopped with
// SIGINT, falling back to SIGKILL, its whole process group with it. The server listens on every interface,
// so run it inside a network namespace of its own (scripts/with-private-network.sh). Bound to the thread
// that started it.
class OBSStudio {
public:
    // True inside scripts/with-private-network.sh's namespace; otherwise false with the reason.
    static bool inPrivateNetwork(std::string *whyNot);

    // Nothing, with the reason, when obs is not installed, or its server has not started within `timeout`.
    static std::unique_ptr<OBSStudio> start(const std::string &password, std::string *whyNot,
                                            std::chrono::seconds timeout = std::chrono::seconds(60));
    ~OBSStudio();
    OBSStudio(const OBSStudio &) = delete;
    OBSStudio &operator=(const OBSStudio &) = delete;

    std::string log() const;

private:
    OBSStudio(pid_t pid, std::filesystem::path home);
    void stop();

    pid_t pid_;
    std::filesystem::path home_;
};

} // namespace halvio::testing
