// What the camera service's cross-process tests share: a private runtime
// directory per test, the real camera-service, extension and camera-client
// processes, and teardown that ends every process a test started.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace camera::testing {

std::string binary(const std::string& name);

class Process {
public:
    Process(std::vector<std::string> argv, const std::string& logPrefix, std::vector<std::string> environment = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool isRunning();
    // The exit status, or -1 when it did not end in time (it is then killed).
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    void signal(int number);
    void terminate();
    std::string output() const;
    std::string errors() const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
    std::string outPath_;
    std::string errPath_;
};

struct Result {
    int status = -1;
    std::string output;
    std::string errors;
};

class CameraServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Process& startService(std::vector<std::string> arguments = {});
    void stopService();
    Process& startExtension(std::vector<std::string> environment = {});
    Process& spawn(std::vector<std::string> argv, std::vector<std::string> environment = {});
    Result client(const std::vector<std::string>& arguments);
    Result service(const std::vector<std::string>& arguments);
    // An installed-style extension directory for the test extension.
    std::string makeBundle(const std::string& identifier, const std::string& version,
                           const std::string& executable = "camera-test-extension");
    bool eventually(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool deviceListed(const std::string& name = "Test Camera");
    int readers();

    std::string directory_;
    std::string runtime_;
    std::unique_ptr<Process> service_;
    std::vector<std::unique_ptr<Process>> processes_;
    unsigned runs_ = 0;
};

} // namespace camera::testing
