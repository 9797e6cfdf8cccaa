// Activation status as the manager keeps it, and the tray icon of each status.
#include "tirnelo/host/StatusIcons.h"
#include "tirnelo/host/SystemExtensionManager.h"

#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/ManualQueue.h"
#include "platform/log/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using tirnelo::ActivationStatus;
using namespace camera::activation;

// statusIconName takes a function that says whether the icon theme has a name, so the test needs
// no theme: with everything present each status gives its own icon, with nothing present they all
// give the fallback. The status message is printed on failure to tell which row broke.
TEST(StatusIcons, EachStatusHasAFreedesktopIconAndUnknownNamesFallBack)
{
    const std::pair<ActivationStatus, std::string_view> cases[] = {
        {ActivationStatus::notInstalled(), "camera-web"},
        {ActivationStatus::activating(), "view-refresh"},
        {ActivationStatus::needsApproval(), "dialog-warning"},
        {ActivationStatus::active(), "emblem-default"},
        {ActivationStatus::failed("x"), "dialog-error"},
        {ActivationStatus::serviceUnavailable(), "camera-disabled-symbolic"},
    };
    const auto everyIcon = [](std::string_view) { return true; };
    const auto noIcon = [](std::string_view) { return false; };
    for (const auto &[status, icon] : cases) {
        EXPECT_EQ(tirnelo::statusIconName(status, everyIcon), icon) << status.message();
        EXPECT_EQ(tirnelo::statusIconName(status, noIcon), tirnelo::kFallbackIconName) << status.message();
    }
    // This lookup starts from a symbol name rather than a status, and a name it has no entry for
    // also ends at the fallback instead of an empty string.
    EXPECT_EQ(tirnelo::freedesktopIconName("no.such.symbol"), tirnelo::kFallbackIconName);
}

// The manager's answers to its requests, delivered on a manual main queue.
class ManagerAnswers : public testing::Test {
protected:
    // Members are built in this order because each takes the one before it: the queue is made from
    // the clock and the manager from the queue. On destruction the manager goes before both.
    platform::ManualClock clock;
    platform::ManualQueue queue{clock};
    // The directory does not exist, so this manager finds no embedded extension; the answers below
    // are handed to it by direct calls.
    std::shared_ptr<tirnelo::SystemExtensionManager> manager =
        tirnelo::SystemExtensionManager::create("/nonexistent/tirnelo", queue);
    std::vector<ActivationStatus> seen;

    void SetUp() override
    {
        // Registering does not itself report the current status: the counts checked in the tests
        // hold only if `seen` starts empty and grows by changes alone.
        manager->observe([this](const ActivationStatus &status) { seen.push_back(status); });
    }
};

TEST_F(ManagerAnswers, EachAnswerSetsItsStatus)
{
    auto activation = ExtensionRequest::activation("id", "/path");
    auto deactivation = ExtensionRequest::deactivation("id");

    // The answer to the replacement question is returned directly and changes no status, so it is
    // not among the changes counted at the end.
    EXPECT_EQ(manager->actionForReplacingExtension(*activation, {"id", "9"}, {"id", "1"}), ReplacementAction::replace);
    manager->requestNeedsUserApproval(*activation);
    EXPECT_EQ(manager->status(), ActivationStatus::needsApproval());
    manager->requestDidFinish(*activation, RequestResult::completed);
    EXPECT_EQ(manager->status(), ActivationStatus::active());
    // An activation that finishes only after a reboot is shown like one that waits for approval,
    // not as active.
    manager->requestDidFinish(*activation, RequestResult::willCompleteAfterReboot);
    EXPECT_EQ(manager->status(), ActivationStatus::needsApproval());
    // The same result as for the activation above gives the opposite status, because the manager
    // looks at the kind of request that finished.
    manager->requestDidFinish(*deactivation, RequestResult::completed);
    EXPECT_EQ(manager->status(), ActivationStatus::notInstalled()) << "a completed deactivation shows not installed";

    platform::LogCapture log;
    manager->requestDidFail(*activation, {RequestErrorCode::invalidExtension, "the extension is broken"});
    EXPECT_EQ(manager->status(), ActivationStatus::failed("the extension is broken"));
    EXPECT_EQ(log.count("System extension request failed: the extension is broken"), 1u);
    // Approval, active, approval again, not installed and failed make five changes.
    EXPECT_EQ(seen.size(), 5u);
}

TEST_F(ManagerAnswers, WithoutAnEmbeddedExtensionInstallFailsOnceAndUninstallDoesNothing)
{
    // Capturing starts before the uninstall, so the single record counted at the end also proves
    // that the uninstall logged nothing.
    platform::LogCapture log;
    manager->deactivateExtension();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(manager->status(), ActivationStatus::notInstalled());

    manager->activateExtension();
    EXPECT_EQ(manager->status(), ActivationStatus::failed("Embedded extension not found"));
    // This must stop the test on failure, since the checks after it index the first record.
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].message, "Embedded system extension not found in app bundle");
    EXPECT_EQ(log.records()[0].level, platform::LogLevel::Error);
    EXPECT_EQ(log.records()[0].category, "SystemExtension");
}

// What the service reports about the extension a bundle carries.
TEST(ServiceReports, TheStatusFollowsTheEmbeddedExtensionsEntry)
{
    // mkdtemp writes the generated name over the X characters in place, so the pattern has to be a
    // writable array.
    char pattern[] = "/tmp/tirnelo-bundle-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path bundle = pattern;
    const std::filesystem::path extension = bundle / "SystemExtensions" / "com.example.cam.systemextension";
    std::filesystem::create_directories(extension);
    // The stream is a temporary that closes at the end of the statement, so the manifest is
    // complete on disk before a manager is created for the bundle.
    std::ofstream(extension / "manifest.json") << R"({"identifier": "com.example.cam", "version": "1", "executable": "x"})";

    platform::ManualClock clock;
    platform::ManualQueue queue{clock};
    auto manager = tirnelo::SystemExtensionManager::create(bundle, queue);
    int changes = 0;
    manager->observe([&](const ActivationStatus &) { ++changes; });
    // The status is read right after the call without running the queue, so a report has to take
    // effect before serviceReported returns.
    const auto report = [&](std::vector<WatchedExtension> extensions) {
        manager->serviceReported(std::move(extensions));
        return manager->status();
    };
    // An extension with another identifier, active so that a manager that did not compare
    // identifiers would wrongly show active.
    const WatchedExtension other{"com.example.other", "1", "active"};

    EXPECT_EQ(report({other}), ActivationStatus::notInstalled());
    // The state text has to be matched whole: "active (not running)" begins like "active" but is a
    // failure.
    const std::pair<const char *, ActivationStatus> states[] = {
        {"waiting for approval", ActivationStatus::needsApproval()},
        {"active", ActivationStatus::active()},
        {"active (not running)", ActivationStatus::failed("installed but not running")},
        {"uninstalling after restart", ActivationStatus::needsApproval()},
    };
    for (const auto &[state, status] : states)
        EXPECT_EQ(report({other, {"com.example.cam", "1", state}}), status) << state;
    // No list at all means there is no service to ask, unlike an empty list, which means a service
    // that has no extensions.
    manager->serviceReported(std::nullopt);
    EXPECT_EQ(manager->status(), ActivationStatus::serviceUnavailable());

    // A report that says nothing new leaves a request's answer alone.
    report({{"com.example.cam", "1", "active"}});
    manager->requestDidFail(*ExtensionRequest::activation("com.example.cam", ""),
                            {RequestErrorCode::invalidExtension, "broken"});
    const int before = changes;
    // The bundle's own entry is the same as in the last report; the extra foreign entry does not
    // count as news, so the failure stays and observers are not called.
    EXPECT_EQ(report({{"com.example.cam", "1", "active"}, other}), ActivationStatus::failed("broken"));
    EXPECT_EQ(changes, before);

    // A request that lost its service keeps its cause when the service's going is reported, in either order.
    const RequestError lost{RequestErrorCode::serviceUnavailable, "the camera service closed the connection"};
    manager->requestDidFail(*ExtensionRequest::activation("com.example.cam", ""), lost);
    manager->serviceReported(std::nullopt);
    EXPECT_EQ(manager->status(), ActivationStatus::failed(lost.description));
    report({});
    manager->requestDidFail(*ExtensionRequest::activation("com.example.cam", ""), lost);
    EXPECT_EQ(manager->status(), ActivationStatus::failed(lost.description));
    // An empty list was also the last report before the failure, so it says nothing new and the
    // cause stays.
    EXPECT_EQ(report({}), ActivationStatus::failed(lost.description));
    manager->serviceReported(std::nullopt);
    // After the service was reported gone, the same empty list is news again and clears the old
    // cause.
    EXPECT_EQ(report({}), ActivationStatus::notInstalled()) << "the service is back";
    std::filesystem::remove_all(bundle);
}

} // namespace
