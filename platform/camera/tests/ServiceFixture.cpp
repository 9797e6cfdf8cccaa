/*
 * Gives each test a private service session and answers its questions by running real processes in
 * it. SetUp creates the session without starting the service, so a test calls startService before
 * it asks the service for anything. Helpers that run or inspect processes go through session_ and
 * therefore work only between SetUp and TearDown. Questions such as deviceListed and readers parse
 * what camera-client prints, so they depend on its output format.
 */
#include "platform/camera/tests/ServiceFixture.h"

#include "tests/support/Eventually.h"
#include "tests/support/ProcessMemory.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace camera::testing {

namespace fs = std::filesystem;

using testsupport::CameraServiceSession;

void CameraServiceTest::SetUp()
{
    // Each test starts the service itself, with its own arguments.
    session_ = std::make_unique<CameraServiceSession>(std::vector<std::string>{}, CameraServiceSession::Start::later);
    directory_ = session_->directory().string();
    runtime_ = session_->runtimeDirectory().string();
}

void CameraServiceTest::TearDown()
{
    // The .err files are printed while the session still exists; the reset below ends it.
    if (HasFailure()) {
        for (const auto& entry : fs::directory_iterator(directory_)) {
            if (entry.path().extension() != ".err")
                continue;
            std::ostringstream log;
            log << std::ifstream(entry.path()).rdbuf();
            std::fprintf(stderr, "--- %s\n%s", entry.path().filename().c_str(), log.str().c_str());
        }
    }
    session_.reset();
}

ChildProcess& CameraServiceTest::startService(const std::vector<std::string>& arguments)
{
    return session_->startService(arguments);
}

void CameraServiceTest::stopService()
{
    session_->stopService();
}

ChildProcess& CameraServiceTest::serviceProcess()
{
    return session_->service();
}

ChildProcess& CameraServiceTest::spawn(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& environment)
{
    // The process is named after the file name of its program, "/x/probe" giving "probe", so argv
    // must hold at least the program path.
    return session_->start(fs::path(argv.front()).filename().string(), argv, environment);
}

ChildProcess& CameraServiceTest::spawnClient(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{CameraServiceSession::clientPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return spawn(argv);
}

ChildProcess& CameraServiceTest::startExtension(const std::vector<std::string>& environment)
{
    return spawn({CameraServiceSession::testExtensionPath()}, environment);
}

CommandResult CameraServiceTest::client(const std::vector<std::string>& arguments)
{
    return session_->client(arguments);
}

CommandResult CameraServiceTest::service(const std::vector<std::string>& arguments)
{
    return session_->serviceCommand(arguments);
}

std::string CameraServiceTest::makeBundle(const std::string& identifier, const std::string& version,
                                          const std::string& executable)
{
    // The counter gives each call its own directory, so two versions of one identifier can exist
    // side by side, as bundles-0/ID.systemextension and bundles-1/ID.systemextension.
    std::string path = directory_ + "/bundles-" + std::to_string(bundles_++) + "/" + identifier + ".systemextension";
    fs::create_directories(path);
    // With another executable name the manifest names a file that this function does not put in
    // the bundle.
    if (executable == "camera-test-extension")
        fs::copy_file(CameraServiceSession::testExtensionPath(), path + "/camera-test-extension");
    std::ofstream(path + "/manifest.json") << "{\"identifier\": \"" << identifier << "\", \"version\": \"" << version
                                           << "\", \"executable\": \"" << executable << "\"}\n";
    return path;
}

bool CameraServiceTest::eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    return testsupport::eventually(condition, timeout);
}

bool CameraServiceTest::deviceListed(const std::string& name)
{
    auto listed = client({"list"});
    // The quotes are part of the match, so "Test Camera" is not found in a longer name such as
    // "Test Camera 2".
    return listed.exitStatus == 0 && listed.output.find("\"" + name + "\"") != std::string::npos;
}

std::string extensionPid(const std::string& serviceLog)
{
    // Searching from the end finds the latest start when the log holds several.
    auto started = serviceLog.rfind("started extension");
    auto at = started == std::string::npos ? started : serviceLog.find("(pid ", started);
    if (at == std::string::npos)
        return {};
    // Skips the five characters of "(pid ", so "(pid 42)" yields "42".
    return serviceLog.substr(at + 5, serviceLog.find(')', at) - at - 5);
}

int CameraServiceTest::readers()
{
    auto answer = client({"get", "Test Camera", "rdrs"});
    // -1 marks a failed query, which keeps it apart from a true count of 0.
    return answer.exitStatus == 0 ? std::atoi(answer.output.c_str()) : -1;
}

long CameraServiceTest::serviceResidentKb()
{
    return testsupport::statusKilobytes(serviceProcess().pid(), "VmRSS");
}

} // namespace camera::testing
