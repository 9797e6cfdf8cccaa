#include "platform/camera/tests/ServiceFixture.h"

#include "platform/camera/common/Paths.h"
#include "platform/camera/protocol/Socket.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace camera::testing {

namespace fs = std::filesystem;

std::string binary(const std::string& name)
{
    return std::string(CAMERA_BIN_DIR) + "/" + name;
}

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

Process::Process(std::vector<std::string> argv, const std::string& logPrefix, std::vector<std::string> environment)
    : outPath_(logPrefix + ".out"), errPath_(logPrefix + ".err")
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry)
        env.emplace_back(*entry);
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> args, envp;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Process::~Process()
{
    terminate();
}

bool Process::isRunning()
{
    if (pid_ < 0 || reaped_)
        return false;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

int Process::wait(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (isRunning()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            signal(SIGKILL);
            waitpid(pid_, nullptr, 0);
            reaped_ = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

void Process::signal(int number)
{
    if (pid_ > 0 && !reaped_)
        kill(pid_, number);
}

void Process::terminate()
{
    if (!isRunning())
        return;
    signal(SIGTERM);
    wait(std::chrono::seconds(3));
}

std::string Process::output() const
{
    return readFile(outPath_);
}

std::string Process::errors() const
{
    return readFile(errPath_);
}

void CameraServiceTest::SetUp()
{
    char pattern[] = "/tmp/camera-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    runtime_ = directory_ + "/runtime";
    setenv("HALVIO_CAMERA_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1);
    unsetenv("HALVIO_CAMERA_STATE_DIR");
    unsetenv("HALVIO_CAMERA_AUTO_APPROVE");
    // Extensions a service started outlive it for this long, waiting for the next one.
    setenv("HALVIO_CAMERA_ORPHAN_GRACE_MS", "1500", 1);
}

void CameraServiceTest::TearDown()
{
    // Readers and extensions first, so the service sees them go.
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it)
        (*it)->terminate();
    processes_.clear();
    stopService();
    if (HasFailure()) {
        for (const auto& entry : fs::directory_iterator(directory_)) {
            if (entry.path().extension() == ".err")
                std::fprintf(stderr, "--- %s\n%s", entry.path().filename().c_str(), readFile(entry.path()).c_str());
        }
    }
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

Process& CameraServiceTest::startService(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), binary("camera-service"));
    service_ = std::make_unique<Process>(arguments, directory_ + "/service-" + std::to_string(runs_++));
    // Ready once it accepts connections.
    bool ready = eventually([this] {
        return static_cast<bool>(protocol::connectToService(socketPath(runtime_))) || !service_->isRunning();
    });
    EXPECT_TRUE(ready && service_->isRunning()) << service_->errors();
    return *service_;
}

void CameraServiceTest::stopService()
{
    if (service_)
        service_->terminate();
    service_.reset();
}

Process& CameraServiceTest::spawn(std::vector<std::string> argv, std::vector<std::string> environment)
{
    std::string name = fs::path(argv.front()).filename().string();
    processes_.push_back(std::make_unique<Process>(
        std::move(argv), directory_ + "/" + name + "-" + std::to_string(runs_++), std::move(environment)));
    return *processes_.back();
}

Process& CameraServiceTest::startExtension(std::vector<std::string> environment)
{
    return spawn({binary("camera-test-extension")}, std::move(environment));
}

Result CameraServiceTest::client(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{binary("camera-client")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Process process(argv, directory_ + "/client-" + std::to_string(runs_++));
    int status = process.wait();
    return {status, process.output(), process.errors()};
}

Result CameraServiceTest::service(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{binary("camera-service")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Process process(argv, directory_ + "/verb-" + std::to_string(runs_++));
    int status = process.wait();
    return {status, process.output(), process.errors()};
}

std::string CameraServiceTest::makeBundle(const std::string& identifier, const std::string& version,
                                          const std::string& executable)
{
    std::string path = directory_ + "/bundles-" + std::to_string(runs_++) + "/" + identifier + ".systemextension";
    fs::create_directories(path);
    if (executable == "camera-test-extension")
        fs::copy_file(binary("camera-test-extension"), path + "/camera-test-extension");
    std::ofstream(path + "/manifest.json") << "{\"identifier\": \"" << identifier << "\", \"version\": \"" << version
                                           << "\", \"executable\": \"" << executable << "\"}\n";
    return path;
}

bool CameraServiceTest::eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

bool CameraServiceTest::deviceListed(const std::string& name)
{
    auto listed = client({"list"});
    return listed.status == 0 && listed.output.find("\"" + name + "\"") != std::string::npos;
}

int CameraServiceTest::readers()
{
    auto answer = client({"get", "Test Camera", "rdrs"});
    return answer.status == 0 ? std::atoi(answer.output.c_str()) : -1;
}

} // namespace camera::testing
