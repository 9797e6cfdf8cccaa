// HalvioDesktop's activation of Halvio Camera at launch and its record, with the real program and a camera service of the test's own.
#include "halvio/activation/HalvioCameraExtensionInstaller.h"
#include "halvio/testing/PrivateSession.h"

#include "tests/support/CameraServiceSession.h"
#include "tests/support/Eventually.h"

#include <platform/media/UniqueFd.h>
#include <platform/settings/UserDefaults.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::CameraServiceSession;
using testsupport::ChildProcess;
using testsupport::countOccurrences;
using testsupport::eventually;

constexpr const char *kApproval = "Halvio Camera requires approval in System Settings.";
constexpr const char *kResult = "Halvio Camera extension activation result: completed";
constexpr const char *kFailure = "Halvio Camera extension activation failed: ";

// What the service logs for every activation request it gets.
int requestsLogged(const std::string &serviceLog)
{
    return static_cast<int>(countOccurrences(serviceLog, "waits for approval")
                            + countOccurrences(serviceLog, "activated extension")
                            + countOccurrences(serviceLog, "replaced extension")
                            + countOccurrences(serviceLog, "request for "));
}

// A port on 127.0.0.1 where the program's first page is asked for. The page is asked for right after the
// launch step that submits the activation, so a connection here means that step has run.
class PageProbe {
public:
    PageProbe() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!socket_ || ::bind(socket_.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(socket_.get(), 8) != 0
            || ::getsockname(socket_.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/desktop-bootstrap.php"; }

    // True once the program connected; the connection is closed unanswered.
    bool waitForRequest(std::chrono::milliseconds timeout)
    {
        pollfd ready{socket_.get(), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1)
            return false;
        return static_cast<bool>(media::UniqueFd(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC)));
    }

private:
    media::UniqueFd socket_;
    uint16_t port_ = 0;
};

class LaunchActivationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string unavailable;
        if (!halvio::testing::PrivateSession::start(&unavailable))
            GTEST_SKIP() << unavailable;
        char pattern[] = "/tmp/halvio-activation-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "config");
        // The user defaults of this test alone; the programs it starts inherit them.
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        // The program as a build tree lays it out, with bundle settings of the test's own.
        link(HALVIO_DESKTOP_PATH, root_ / "bin" / "halvio-desktop");
        setBuildNumber("7");
        writeBundle(HALVIO_PROJECT_VERSION);
    }

    void TearDown() override
    {
        std::error_code ignored;
        if (!root_.empty())
            fs::remove_all(root_, ignored);
    }

    static void link(const fs::path &from, const fs::path &to)
    {
        std::error_code error;
        fs::create_hard_link(from, to, error);
        if (error)
            fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    }

    void setBuildNumber(const std::optional<std::string> &buildNumber) { buildNumber_ = buildNumber; }

    // The extension the program carries, as this build made it, with this version in its manifest.
    void writeBundle(const std::string &version) { writeBundleAt(bundlePath(), version); }

    void writeBundleAt(const fs::path &bundle, const std::string &version) const
    {
        fs::remove_all(bundle);
        fs::create_directories(bundle);
        link(HALVIO_CAMERA_EXTENSION_PATH, bundle / "halvio-camera-extension");
        std::ofstream(bundle / "manifest.json")
            << R"({"identifier": ")" << identifier() << R"(", "version": ")" << version
            << R"(", "executable": "halvio-camera-extension"})" << "\n";
    }

    fs::path bundlePath() const { return root_ / "extensions" / (identifier() + ".systemextension"); }
    static std::string identifier() { return halvio::HalvioCameraExtensionInstaller::extensionIdentifier(); }

    static std::string keyFor(const std::string &buildNumber)
    {
        return "HalvioCameraExtension.activationCompleted." + buildNumber;
    }

    bool recorded(const std::string &key) const
    {
        const fs::path file = root_ / "config" / "com.halvio.desktop" / "defaults.json";
        return platform::UserDefaults(file).boolean(key).value_or(false);
    }

    // Starts the program on the page probe; returns once it has asked for its first page.
    ChildProcess &launch(CameraServiceSession &session, PageProbe &page, const std::vector<std::string> &environment = {})
    {
        std::ofstream ini(root_ / "bin" / "halvio-desktop.bundle.ini", std::ios::trunc);
        ini << "[Bundle]\nCFBundleDisplayName=Halvio Desktop\nCFBundleShortVersionString=0.1.0\n"
            << "HalvioWebURL=" << page.url() << "\n";
        if (buildNumber_)
            ini << "CFBundleVersion=" << *buildNumber_ << "\n";
        ini.close();
        ChildProcess &app = session.start("halvio-desktop", {(root_ / "bin" / "halvio-desktop").string()}, environment);
        EXPECT_TRUE(page.waitForRequest(30s)) << app.standardError();
        return app;
    }

    // After a launch that must not activate: whatever it might have submitted has had time to arrive.
    static void expectNoRequest(CameraServiceSession &session, ChildProcess &app, int requestsBefore)
    {
        std::this_thread::sleep_for(1s);
        app.terminate();
        EXPECT_EQ(requestsLogged(session.service().standardError()), requestsBefore);
        for (const std::string &output : {app.standardOutput(), app.standardError()}) {
            EXPECT_EQ(output.find("Halvio Camera extension activation"), std::string::npos) << output;
            EXPECT_EQ(output.find(kApproval), std::string::npos) << output;
        }
    }

    fs::path root_;
    std::optional<std::string> buildNumber_;
};

TEST_F(LaunchActivationTest, FirstLaunchOfABuildActivatesAndLaterLaunchesDoNot)
{
    CameraServiceSession session({"--auto-approve"});
    PageProbe page;

    ChildProcess &first = launch(session, page);
    ASSERT_TRUE(eventually([&] { return recorded(keyFor("7")); }, 20s)) << first.standardError();
    EXPECT_NE(first.standardOutput().find(kResult), std::string::npos) << first.standardOutput();
    EXPECT_EQ(first.standardError().find(kApproval), std::string::npos);
    EXPECT_NE(session.serviceCommand({"extensions"}).output.find(identifier()), std::string::npos);
    first.terminate();
    const int requests = requestsLogged(session.service().standardError());
    EXPECT_EQ(requests, 1);

    // The same build again: nothing is submitted.
    expectNoRequest(session, launch(session, page), requests);

    // A new build with activation switched off: nothing is submitted and nothing recorded.
    setBuildNumber("8");
    expectNoRequest(session, launch(session, page, {"HALVIO_DISABLE_SYSTEM_EXTENSION_ACTIVATION=1"}), requests);
    EXPECT_FALSE(recorded(keyFor("8")));
}

TEST_F(LaunchActivationTest, ApprovalIsAskedForAndTheRecordWaitsForIt)
{
    // A service that asks the user, and a build without a build number.
    CameraServiceSession session;
    PageProbe page;
    setBuildNumber(std::nullopt);

    ChildProcess &app = launch(session, page);
    ASSERT_TRUE(app.waitForError(kApproval, 20s)) << app.standardError();
    EXPECT_FALSE(recorded(keyFor("0")));

    // The user approves; the request finishes and its build is recorded.
    EXPECT_EQ(session.serviceCommand({"approve", identifier()}).exitStatus, 0);
    ASSERT_TRUE(eventually([&] { return recorded(keyFor("0")); }, 20s)) << app.standardOutput();
    EXPECT_NE(app.standardOutput().find(kResult), std::string::npos);
}

TEST_F(LaunchActivationTest, AnOlderActiveVersionIsReplaced)
{
    CameraServiceSession session({"--auto-approve"});
    const fs::path older = root_ / "older" / (identifier() + ".systemextension");
    writeBundleAt(older, "0.0.1");
    ASSERT_EQ(session.serviceCommand({"activate", older.string()}).exitStatus, 0);
    ASSERT_NE(session.serviceCommand({"extensions"}).output.find("0.0.1"), std::string::npos);

    PageProbe page;
    ChildProcess &app = launch(session, page);
    ASSERT_TRUE(eventually([&] { return recorded(keyFor("7")); }, 20s)) << app.standardError();
    EXPECT_NE(session.service().standardError().find("replaced extension " + identifier() + " "
                                                     + HALVIO_PROJECT_VERSION),
              std::string::npos)
        << session.service().standardError();
    EXPECT_NE(session.serviceCommand({"extensions"}).output.find(HALVIO_PROJECT_VERSION), std::string::npos);
}

TEST_F(LaunchActivationTest, AFailedActivationIsReportedAndLeavesTheRecordUnset)
{
    CameraServiceSession session({"--auto-approve"});
    PageProbe page;
    // An extension whose manifest names a program it does not hold.
    fs::remove(bundlePath() / "halvio-camera-extension");

    ChildProcess &app = launch(session, page);
    ASSERT_TRUE(app.waitForError(kFailure, 20s)) << app.standardError();
    app.terminate();
    EXPECT_EQ(app.standardOutput().find("activation result"), std::string::npos);
    EXPECT_FALSE(recorded(keyFor("7")));
}

} // namespace
