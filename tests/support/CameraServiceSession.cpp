#include "tests/support/CameraServiceSession.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>
#include <thread>

namespace testsupport {

namespace {

constexpr auto kServiceStartTimeout = std::chrono::seconds(10);

std::filesystem::path makePrivateDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "camera-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    return pattern;
}

} // namespace

std::string CameraServiceSession::clientPath()
{
    return CAMERA_CLIENT_PATH;
}

std::string CameraServiceSession::servicePath()
{
    return CAMERA_SERVICE_PATH;
}

CameraServiceSession::CameraServiceSession(const std::vector<std::string> &serviceArguments)
    : directory_(makePrivateDirectory())
{
    const std::filesystem::path runtime = directory_ / "camera";
    setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1);
    setenv("HALVIO_CAMERA_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("HALVIO_LOG", "stderr", 1);

    std::vector<std::string> argv { servicePath() };
    argv.insert(argv.end(), serviceArguments.begin(), serviceArguments.end());
    service_ = ChildProcess::spawn(argv, directory_ / "camera-service");

    const std::filesystem::path socket = runtime / "service.sock";
    const auto deadline = std::chrono::steady_clock::now() + kServiceStartTimeout;
    while (!std::filesystem::exists(socket)) {
        if (!service_->isRunning() || std::chrono::steady_clock::now() >= deadline) {
            const std::string errors = service_->standardError();
            service_.reset();
            std::filesystem::remove_all(directory_);
            throw std::runtime_error("camera-service did not start: " + errors);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

CameraServiceSession::~CameraServiceSession()
{
    // Readers and extensions first, so the service sees them go.
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it)
        (*it)->terminate();
    processes_.clear();
    // Nothing of the test's is left to flush: a service slow to stop is not waited for long.
    service_->terminate(std::chrono::seconds(1));
    service_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

ChildProcess &CameraServiceSession::start(const std::string &name, const std::vector<std::string> &argv,
                                          const std::vector<std::string> &environment)
{
    processes_.push_back(
        ChildProcess::spawn(argv, directory_ / (name + "-" + std::to_string(processes_.size())), environment));
    return *processes_.back();
}

CommandResult CameraServiceSession::run(const std::vector<std::string> &argv, std::chrono::milliseconds timeout)
{
    auto process = ChildProcess::spawn(argv, directory_ / ("run-" + std::to_string(runs_++)));
    CommandResult result;
    if (auto status = process->waitForExit(timeout))
        result.exitStatus = *status;
    else
        process->kill();
    result.output = process->standardOutput();
    result.errors = process->standardError();
    return result;
}

CommandResult CameraServiceSession::client(const std::vector<std::string> &arguments, std::chrono::milliseconds timeout)
{
    std::vector<std::string> argv { clientPath() };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(argv, timeout);
}

} // namespace testsupport
