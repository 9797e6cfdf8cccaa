// What the camera service's cross-process tests share: a private camera
// service session per test, with the real camera-service, extension and
// camera-client processes, and the questions tests ask of them.
#pragma once

#include "tests/support/CameraServiceSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace camera::testing {

using testsupport::ChildProcess;
using testsupport::CommandResult;

// The pid of the extension a service log says it started last; empty before one started.
std::string extensionPid(const std::string& serviceLog);

class CameraServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    ChildProcess& startService(const std::vector<std::string>& arguments = {});
    // The service alone: extensions it started keep running.
    void stopService();
    ChildProcess& serviceProcess();
    ChildProcess& startExtension(const std::vector<std::string>& environment = {});
    // A program that runs beside the test; ended with it.
    ChildProcess& spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
    // A camera-client that runs beside the test (a reader, a feeder).
    ChildProcess& spawnClient(const std::vector<std::string>& arguments);
    CommandResult client(const std::vector<std::string>& arguments);
    CommandResult service(const std::vector<std::string>& arguments);
    // An installed-style extension directory for the test extension.
    std::string makeBundle(const std::string& identifier, const std::string& version,
                           const std::string& executable = "camera-test-extension");
    bool eventually(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool deviceListed(const std::string& name = "Test Camera");
    int readers();
    // The service's resident memory (VmRSS) in KB.
    long serviceResidentKb();

    std::unique_ptr<testsupport::CameraServiceSession> session_;
    std::string directory_;
    std::string runtime_;
    unsigned bundles_ = 0;
};

} // namespace camera::testing
