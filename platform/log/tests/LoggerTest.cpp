/*
 * Checks logging through LogCapture inside the test process: first that a record keeps its fields
 * and exact text, then that captures collect from several threads and may overlap in lifetime.
 * Captures see the whole process, so the exact totals hold only while nothing else logs.
 */
#include "platform/log/LogCapture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::LogCapture;
using platform::Logger;
using platform::LogLevel;
using platform::LogRecord;

namespace {

TEST(LoggerTest, RecordsKeepSubsystemCategoryLevelAndTheExactText)
{
    const Logger logger("com.example.tests", "Capture");
    struct Case {
        void (Logger::*write)(std::string_view) const;
        LogLevel level;
        std::string message;
    };
    const std::vector<Case> cases = {
        {&Logger::debug, LogLevel::Debug, "debug line"},
        {&Logger::info, LogLevel::Info, "info line"},
        {&Logger::notice, LogLevel::Default, "Active format -> %{public}s"},
        {&Logger::error, LogLevel::Error, "Sink consume error: %s %d %n 100%"},
        {&Logger::fault, LogLevel::Fault, ""},
    };

    LogCapture capture;
    std::vector<LogRecord> expected;
    for (const Case &c : cases) {
        (logger.*c.write)(c.message);
        expected.push_back({"com.example.tests", "Capture", c.level, c.message});
    }
    // Repeats the text of the error case through log itself, so that text counts twice and there
    // are six records for five cases.
    logger.log(LogLevel::Error, "Sink consume error: %s %d %n 100%");

    std::vector<LogRecord> records = capture.records();
    // ASSERT stops the test here on a wrong size, since end() - 1 below needs at least one record.
    ASSERT_EQ(records.size(), cases.size() + 1);
    EXPECT_EQ(std::vector<LogRecord>(records.begin(), records.end() - 1), expected);
    EXPECT_EQ(capture.count("Sink consume error: %s %d %n 100%"), 2u);
    EXPECT_EQ(capture.messages().front(), "debug line");
}

TEST(LoggerTest, CapturesSeeEveryThreadUntilTheyAreDestroyed)
{
    const Logger logger("com.example.tests", "Threads");
    LogCapture outer;
    std::vector<std::string> innerMessages;
    {
        LogCapture inner;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 50; ++i)
                    logger.info("from a thread");
            });
        }
        // Four threads log 50 lines each, hence 200. EXPECT rather than ASSERT, because leaving
        // the block with unjoined threads would terminate the process.
        EXPECT_TRUE(inner.waitFor("from a thread", 5s, 200));
        for (std::thread &thread : threads)
            thread.join();
        EXPECT_FALSE(inner.waitFor("never logged", 1ms));
        // Copied out because inner ends with this block.
        innerMessages = inner.messages();
    }
    // Logged with only outer alive, so publishing must no longer reach inner.
    logger.info("after the inner capture");

    EXPECT_EQ(innerMessages.size(), 200u);
    EXPECT_EQ(outer.count("from a thread"), 200u);
    EXPECT_EQ(outer.count("after the inner capture"), 1u);
}

} // namespace
