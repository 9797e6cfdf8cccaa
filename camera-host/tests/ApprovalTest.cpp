// What the approval window asks of a real camera service: the list with each
// extension's state, approving a waiting activation and removing extensions.
#include "camera-extensions/ExtensionApprovals.h"

#include "tests/support/CameraServiceSession.h"
#include "platform/camera/common/Paths.h"
#include "tests/support/Eventually.h"
#include "tests/support/MuteCameraService.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace camera::approval;
using testsupport::eventually;

// Drives the approval calls (list, approve, remove) against a camera service session, with a
// separate "activate" process supplying the waiting request. Results are checked from three sides:
// the list, the exit status of that process, and whether a client can read the camera's property.
// The last two tests leave the service unstarted, one with nothing in its place and one with a
// mute server on its socket. The identifier expected throughout is the bundle's file name without
// its last suffix.
std::string extensionIdentifier()
{
    return std::filesystem::path(TIRNELO_EXTENSION_BUNDLE).stem().string();
}

// A failed listing is recorded as a test failure and then reads as empty, so callers can go on.
// This holds inside a polling loop too: one failed listing fails the test even if a later one
// succeeds.
std::vector<ExtensionEntry> listed()
{
    std::string error;
    auto entries = listExtensions(error);
    EXPECT_TRUE(entries) << error;
    return entries.value_or(std::vector<ExtensionEntry>{});
}

// The size is compared first, so entries[0] is never read from an empty list; a second extension
// also makes this false.
bool listedAs(ExtensionState state)
{
    const auto entries = listed();
    return entries.size() == 1 && entries[0].identifier == extensionIdentifier() && entries[0].state == state;
}

TEST(ExtensionApprovals, ServiceStatesReadAsTheWindowsStates)
{
    EXPECT_EQ(stateFromServiceText("waiting for approval"), ExtensionState::waitingForApproval);
    EXPECT_EQ(stateFromServiceText("active"), ExtensionState::active);
    // Begins like "active" but must not be shown as such: the extension is approved, yet nothing
    // runs.
    EXPECT_EQ(stateFromServiceText("active (not running)"), ExtensionState::failed);
    EXPECT_EQ(stateFromServiceText("uninstalling after restart"), ExtensionState::uninstalling);
    EXPECT_STREQ(stateLabel(ExtensionState::failed), "Failed: not running");
}

TEST(ExtensionApprovals, ApproveStartsAWaitingExtensionAndRemoveDeactivatesIt)
{
    testsupport::CameraServiceSession session;
    EXPECT_TRUE(listed().empty());
    auto &activation = session.start("activate", {testsupport::CameraServiceSession::servicePath(), "activate",
                                                  TIRNELO_EXTENSION_BUNDLE});
    // The activation runs in another process, so the moment its request reaches the service is
    // unknown and has to be polled for.
    ASSERT_TRUE(eventually([] { return listedAs(ExtensionState::waitingForApproval); }, 15s));
    EXPECT_FALSE(listed()[0].version.empty());
    EXPECT_NE(session.client({"get", "Tirnelo", "xfrm"}, 5s).exitStatus, 0) << "nothing runs before approval";

    std::string error;
    ASSERT_TRUE(approveExtension(extensionIdentifier(), error)) << error;
    EXPECT_EQ(activation.waitForExit(15s), 0) << "the waiting request completes";
    EXPECT_TRUE(eventually([] { return listedAs(ExtensionState::active); }, 15s));
    // Polled separately from the list: being listed as active and having a camera that answers are
    // two different observations.
    EXPECT_TRUE(eventually([&] { return session.client({"get", "Tirnelo", "xfrm"}, 5s).exitStatus == 0; }, 15s));

    ASSERT_TRUE(removeExtension(extensionIdentifier(), error)) << error;
    // Checked once, without polling: the entry must be gone by the time removeExtension returns.
    // The camera itself gets time to disappear.
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(eventually([&] { return session.client({"get", "Tirnelo", "xfrm"}, 5s).exitStatus != 0; }, 15s));

    // Nothing is waiting any more, so approving fails and the error has to say so.
    EXPECT_FALSE(approveExtension(extensionIdentifier(), error));
    EXPECT_NE(error.find("waits for approval"), std::string::npos) << error;
    EXPECT_FALSE(removeExtension("com.example.none", error));
}

TEST(ExtensionApprovals, RemoveWithdrawsAWaitingActivation)
{
    testsupport::CameraServiceSession session;
    auto &activation = session.start("activate", {testsupport::CameraServiceSession::servicePath(), "activate",
                                                  TIRNELO_EXTENSION_BUNDLE});
    ASSERT_TRUE(eventually([] { return listedAs(ExtensionState::waitingForApproval); }, 15s));
    std::string error;
    EXPECT_TRUE(removeExtension(extensionIdentifier(), error)) << error;
    EXPECT_TRUE(listed().empty());
    // Exit status 1 here, against 0 for the approved request above: the waiting process must learn
    // that it was withdrawn.
    EXPECT_EQ(activation.waitForExit(15s), 1) << "the withdrawn request fails";
}

TEST(ExtensionApprovals, NoServiceIsAnErrorWithItsReason)
{
    testsupport::CameraServiceSession session({}, testsupport::CameraServiceSession::Start::later);
    std::string error;
    EXPECT_FALSE(listExtensions(error));
    EXPECT_NE(error.find("not running"), std::string::npos) << error;
    EXPECT_FALSE(approveExtension(extensionIdentifier(), error));
}

// A service that takes the connection and then says nothing, or stops
// halfway through the list, costs a request its time limit and no more.
TEST(ExtensionApprovals, AServiceThatStopsAnsweringIsAnErrorWithinTheTimeLimit)
{
    using Behaviour = testsupport::MuteCameraService::Behaviour;
    testsupport::CameraServiceSession session({}, testsupport::CameraServiceSession::Start::later);
    // The path where clients look for the real service, so the mute server is reached in its
    // place.
    const std::string socket = camera::socketPath(session.runtimeDirectory().string());
    for (Behaviour behaviour : {Behaviour::silent, Behaviour::greetingOnly, Behaviour::listWithoutEnd}) {
        // Declaration order matters. Leaving the scope destroys the server first, which ends a
        // listing still waiting; then the future, whose destructor waits for the thread; and last
        // the string that thread writes to.
        std::string error;
        std::future<bool> listing;
        testsupport::MuteCameraService mute(socket, behaviour);
        // Needs launch::async: a deferred call would not start, and wait_for would never report
        // ready.
        listing = std::async(std::launch::async, [&error] { return listExtensions(error).has_value(); });
        // Opening the connection has a limit of its own, no longer than an answer's.
        const bool answered = listing.wait_for(2 * kAnswerTimeLimit + 10s) == std::future_status::ready;
        EXPECT_TRUE(answered) << "behaviour " << static_cast<int>(behaviour);
        if (answered) {
            EXPECT_FALSE(listing.get());
            EXPECT_NE(error.find("did not answer"), std::string::npos) << error;
        }
        // A listing still waiting ends with the server.
    }
}

} // namespace
