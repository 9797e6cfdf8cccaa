#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace testsupport {

struct CommandResult {
    int exitStatus = -1; // -1 when it had to be killed for running too long
    std::string output;
    std::string errors;
};

// A camera service of the test's own. A new private directory (mkdtemp)
// becomes XDG_RUNTIME_DIR and the camera runtime directory of this process,
// so every program the test starts (which inherits them) reaches only this
// service, and tests run in parallel. Log lines go to standard error.
// Destroying the session ends every process it started and removes the
// directory.
class CameraServiceSession {
public:
    // Starts camera-service and waits until it listens. Throws
    // std::runtime_error when it does not come up.
    explicit CameraServiceSession(const std::vector<std::string> &serviceArguments = {});
    ~CameraServiceSession();

    CameraServiceSession(const CameraServiceSession &) = delete;
    CameraServiceSession &operator=(const CameraServiceSession &) = delete;

    const std::filesystem::path &directory() const { return directory_; }
    ChildProcess &service() { return *service_; }

    // Starts a long-running program (an extension, a reader); ended with the session.
    ChildProcess &start(const std::string &name, const std::vector<std::string> &argv,
                        const std::vector<std::string> &environment = {});
    // Runs a program to its end, killing it after timeout.
    CommandResult run(const std::vector<std::string> &argv,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // camera-client with these arguments.
    CommandResult client(const std::vector<std::string> &arguments,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
    static std::string clientPath();
    static std::string servicePath();

private:
    std::filesystem::path directory_;
    std::unique_ptr<ChildProcess> service_;
    std::vector<std::unique_ptr<ChildProcess>> processes_;
    unsigned runs_ = 0;
};

} // namespace testsupport
