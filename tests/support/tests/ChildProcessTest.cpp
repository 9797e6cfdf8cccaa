// What each way of ending a child process reaches: the cross-process tests
// rely on a service's extensions outliving the service's own end.
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace testsupport {
namespace {

using namespace std::chrono_literals;

using End = int (ChildProcess::*)(std::chrono::milliseconds);

class ChildProcessTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(directory_); }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::unique_ptr<ChildProcess> shell(const std::string &script)
    {
        return ChildProcess::spawn({ "/bin/sh", "-c", script }, directory_ / std::to_string(spawned_++));
    }

    const std::filesystem::path directory_ =
        std::filesystem::temp_directory_path() / ("child-process-test-" + std::to_string(getpid()));
    unsigned spawned_ = 0;
};

TEST_F(ChildProcessTest, TerminateEndsTheGroupAndTerminateAloneOnlyTheProcess)
{
    const struct {
        const char *name;
        End end;
        bool childSurvives;
    } cases[] = {
        { "terminate", &ChildProcess::terminate, false },
        { "terminateAlone", &ChildProcess::terminateAlone, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto parent = shell("sleep 30 & echo $!; wait");
        ASSERT_TRUE(eventually([&] { return parent->standardOutput().find('\n') != std::string::npos; }, 5s));
        const pid_t child = std::stoi(parent->standardOutput());

        EXPECT_EQ((parent.get()->*c.end)(3s), 128 + SIGTERM);
        if (c.childSurvives) {
            EXPECT_FALSE(processGone(child));
            parent.reset();
            EXPECT_FALSE(processGone(child)) << "destroying it must not end the group either";
            ::kill(child, SIGKILL);
        } else {
            EXPECT_TRUE(eventually([&] { return processGone(child); }, 5s));
        }
    }
}

// A stopped process cannot act on SIGTERM: both ends let it run again
// rather than wait out the grace and kill it.
TEST_F(ChildProcessTest, AStoppedProcessStillEndsGracefully)
{
    for (End end : { &ChildProcess::terminate, &ChildProcess::terminateAlone }) {
        auto process = shell("trap 'exit 7' TERM; echo ready; while :; do sleep 0.05; done");
        ASSERT_TRUE(eventually([&] { return !process->standardOutput().empty(); }, 5s));
        process->signal(SIGSTOP);
        EXPECT_EQ((process.get()->*end)(3s), 7);
    }
}

} // namespace
} // namespace testsupport
