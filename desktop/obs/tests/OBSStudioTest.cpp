// The OBS relay against OBS Studio itself, headless with authentication on, in a network namespace of the
// test's own: the right password gets an answer to GetVersion, a wrong one the relay's op 99.

#include "OBSStudio.h"
#include "RelayPage.h"

#include "halvio/testing/MainLoop.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace halvio::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Checks the relay end to end: a RelayPage posts to it and the events the page receives are
// compared with what is expected. One OBS serves the whole suite, while each test opens a fresh
// page, so events never carry over between tests. Whatever cannot be set up leaves its reason in
// skipReason, and the tests are skipped instead of failing. The password holds quotes and a
// non-ASCII letter, so its escaping on the way is tested too.
constexpr const char *kPassword = "relay \"test\" pässword";

class OBSStudioTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!OBSStudio::inPrivateNetwork(&skipReason))
            return;
        // The static raw pointer takes ownership; TearDownTestSuite deletes it, which stops OBS.
        obs = OBSStudio::start(kPassword, &skipReason).release();
    }

    static void TearDownTestSuite()
    {
        delete obs;
        obs = nullptr;
    }

    void SetUp() override
    {
        if (!obs)
            GTEST_SKIP() << skipReason;
        page = RelayPage::open(&skipReason);
        if (!page)
            GTEST_SKIP() << skipReason;
    }

    // The page's events once one has this op.
    std::vector<json> messagesUntil(int op)
    {
        std::vector<json> messages;
        spinUntil(
            [&] {
                // Each poll replaces the whole list, so after a timeout the caller still gets the
                // latest events and its assertion can print them.
                messages = page->messages();
                return std::any_of(messages.begin(), messages.end(),
                                   [&](const json &message) { return message.value("op", -1) == op; });
            },
            20s);
        return messages;
    }

    static inline std::string skipReason;
    static inline OBSStudio *obs = nullptr;
    std::unique_ptr<RelayPage> page;
};

TEST_F(OBSStudioTest, TheRightPasswordIsIdentifiedAndGetsGetVersion)
{
    page->connect(kPassword);
    std::vector<json> messages = messagesUntil(2);
    ASSERT_EQ(messages.size(), 1u) << json(messages).dump() << "\n" << obs->log();
    EXPECT_EQ(messages[0]["d"]["negotiatedRpcVersion"], 1);

    page->request("GetVersion", "version-1");
    messages = messagesUntil(7);
    // The page keeps its earlier events: Identified is at index 0 and the response at index 1.
    ASSERT_EQ(messages.size(), 2u) << json(messages).dump();
    const json &response = messages[1]["d"];
    EXPECT_EQ(response["requestType"], "GetVersion");
    EXPECT_EQ(response["requestId"], "version-1");
    EXPECT_EQ(response["requestStatus"]["result"], true);
    EXPECT_EQ(response["responseData"]["rpcVersion"], 1);
    EXPECT_EQ(response["responseData"]["obsWebSocketVersion"].get<std::string>().substr(0, 2), "5.");
}

TEST_F(OBSStudioTest, AWrongPasswordGetsUnavailable)
{
    page->connect("not the password");
    messagesUntil(99);
    // Leaves time for a surplus event, which the exact comparison below would then catch.
    spinFor(500ms);
    const std::vector<json> expected{json{{"op", 99}, {"d", {{"message", "OBS WebSocket unavailable."}}}}};
    EXPECT_EQ(page->messages(), expected) << obs->log();
}

} // namespace
} // namespace halvio::testing
