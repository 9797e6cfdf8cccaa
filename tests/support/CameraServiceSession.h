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
// becomes XDG_RUNTIME_DIR and holds the camera runtime directory of this
// process, so every program the test starts (which inherits them) reaches
// only this service, and tests run in parallel. Log lines go to standard
// error; extensions the service starts end soon after it does unless another
// service adopts them. Destroying the session ends every process it started
// and removes the directory.
class CameraServiceSession {
public:
    enum class Start { now, later };

    // Starts camera-service (unless `start` is later: then startService()
    // does) and waits until it accepts connections. Throws
    // std::runtime_error when it does not come up.
    explicit CameraServiceSession(const std::vector<std::string> &serviceArguments = {}, Start start = Start::now);
    ~CameraServiceSession();

    CameraServiceSession(const CameraServiceSession &) = delete;
    CameraServiceSession &operator=(const CameraServiceSession &) = delete;

    const std::filesystem::path &directory() const { return directory_; }
    const std::filesystem::path &runtimeDirectory() const { return runtimeDirectory_; }
    // The running service; throws std::logic_error when there is none.
    ChildProcess &service();

    // Starts camera-service in the same directory, after stopping any that
    // still runs, and waits until it accepts connections. Throws
    // std::runtime_error when it does not come up.
    ChildProcess &startService(const std::vector<std::string> &arguments = {});
    // Ends the service alone: the extensions it started keep running, to be
    // adopted by the next service or to end by themselves.
    void stopService(std::chrono::milliseconds grace = std::chrono::seconds(3));

    // Starts a long-running program (an extension, a reader); ended with the session.
    ChildProcess &start(const std::string &name, const std::vector<std::string> &argv,
                        const std::vector<std::string> &environment = {});
    // Runs a program to its end, killing it after timeout.
    CommandResult run(const std::vector<std::string> &argv,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // camera-client with these arguments.
    CommandResult client(const std::vector<std::string> &arguments,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // camera-service with these arguments: a verb, or a second instance.
    CommandResult serviceCommand(const std::vector<std::string> &arguments,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

    static std::string clientPath();
    static std::string servicePath();
    // The small extension with one source and one sink stream.
    static std::string testExtensionPath();

private:
    std::filesystem::path directory_;
    std::filesystem::path runtimeDirectory_;
    std::unique_ptr<ChildProcess> service_;
    std::vector<std::unique_ptr<ChildProcess>> processes_;
    unsigned serviceStarts_ = 0;
    unsigned runs_ = 0;
};

} // namespace testsupport
