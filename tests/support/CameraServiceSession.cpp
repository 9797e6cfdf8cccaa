/*
 * Runs a camera service in a private temporary directory and drives other programs against it. The
 * constructor points this process's environment at that directory before it spawns anything, so
 * children inherit it; startService() then spawns the service and polls its socket. Long-running
 * programs are kept in processes_, while run() and its wrappers spawn, wait and collect output in
 * one call. Teardown ends those programs first, then the service, then removes the directory that
 * holds their output files.
 */
#include "tests/support/CameraServiceSession.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

#include "platform/camera/common/ManagedExtension.h"
#include "platform/camera/common/Paths.h"
#include "platform/camera/protocol/Socket.h"
#include "tests/support/Eventually.h"

namespace testsupport {

namespace {

constexpr auto kServiceStartTimeout = std::chrono::seconds(10);
// Extensions the service started outlive it for this long, waiting for the next one.
constexpr const char *kOrphanGrace = "1500";

std::filesystem::path makePrivateDirectory()
{
    // mkdtemp() writes the chosen name over the X's in place, so it needs a mutable buffer, and
    // pattern is the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "camera-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    return pattern;
}

std::vector<std::string> commandLine(const std::string &program, const std::vector<std::string> &arguments)
{
    std::vector<std::string> argv { program };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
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

std::string CameraServiceSession::testExtensionPath()
{
    return CAMERA_TEST_EXTENSION_PATH;
}

CameraServiceSession::CameraServiceSession(const std::vector<std::string> &serviceArguments, Start start)
    : directory_(makePrivateDirectory()), runtimeDirectory_(directory_ / "camera")
{
    // These change the whole process and are read at each spawn, so programs started from here on
    // follow the session made last.
    setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1);
    setenv("HALVIO_CAMERA_RUNTIME_DIR", runtimeDirectory_.c_str(), 1);
    setenv("HALVIO_LOG", "stderr", 1);
    // Nothing of the user's own camera setup may reach the test's service.
    unsetenv("HALVIO_CAMERA_STATE_DIR");
    unsetenv("HALVIO_CAMERA_AUTO_APPROVE");
    setenv(camera::kOrphanGraceEnvironment, kOrphanGrace, 1);

    if (start == Start::later)
        return;
    // The destructor does not run when a constructor throws, so the directory has to be removed
    // here.
    try {
        startService(serviceArguments);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
        throw;
    }
}

CameraServiceSession::~CameraServiceSession()
{
    // Readers and extensions first, so the service sees them go.
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it)
        (*it)->terminate();
    // Each destructor calls terminate() again, which returns at once because the group is already
    // marked as ended.
    processes_.clear();
    // Nothing of the test's is left to flush: a service slow to stop is not waited for long.
    // Its group goes with it: extensions it started end now rather than after their grace.
    if (service_)
        service_->terminate(std::chrono::seconds(1));
    service_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

ChildProcess &CameraServiceSession::service()
{
    if (!service_)
        throw std::logic_error("no camera-service is running");
    return *service_;
}

ChildProcess &CameraServiceSession::startService(const std::vector<std::string> &arguments)
{
    stopService();
    // The first start logs to camera-service-0.out and .err, a restart to camera-service-1, so the
    // earlier logs stay readable.
    const std::string logPrefix = "camera-service-" + std::to_string(serviceStarts_++);
    service_ = ChildProcess::spawn(commandLine(servicePath(), arguments), directory_ / logPrefix);

    // Ready once it accepts connections, not merely once its socket exists.
    const std::string socket = camera::socketPath(runtimeDirectory_.string());
    // A service that exits also ends the wait, so a failed start is reported at once rather than
    // after ten seconds. A true result can therefore mean either outcome, and isRunning() is asked
    // again below.
    const bool ready = eventually(
        [&] { return !service_->isRunning() || static_cast<bool>(camera::protocol::connectToService(socket)); },
        kServiceStartTimeout);
    if (!ready || !service_->isRunning()) {
        const std::string errors = service_->standardError();
        service_.reset();
        throw std::runtime_error("camera-service did not start: " + errors);
    }
    return *service_;
}

// terminateAlone() also marks the group as ended, so the destructor run by reset() signals none of
// the extensions.
void CameraServiceSession::stopService(std::chrono::milliseconds grace)
{
    if (service_)
        service_->terminateAlone(grace);
    service_.reset();
}

ChildProcess &CameraServiceSession::start(const std::string &name, const std::vector<std::string> &argv,
                                          const std::vector<std::string> &environment)
{
    // The suffix is the count before this program is added: a first start of "reader" writes
    // reader-0.out, a second reader-1.out. The returned reference stays valid as the vector grows,
    // since it holds pointers.
    processes_.push_back(
        ChildProcess::spawn(argv, directory_ / (name + "-" + std::to_string(processes_.size())), environment));
    return *processes_.back();
}

CommandResult CameraServiceSession::run(const std::vector<std::string> &argv, std::chrono::milliseconds timeout)
{
    auto process = ChildProcess::spawn(argv, directory_ / ("run-" + std::to_string(runs_++)));
    CommandResult result;
    // On timeout exitStatus keeps its -1, and kill() reaps the program before the files are read,
    // so they hold what it wrote until then.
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
    return run(commandLine(clientPath(), arguments), timeout);
}

CommandResult CameraServiceSession::serviceCommand(const std::vector<std::string> &arguments,
                                                   std::chrono::milliseconds timeout)
{
    return run(commandLine(servicePath(), arguments), timeout);
}

} // namespace testsupport
