#pragma once

#include "platform/log/Logger.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct LogRecord;

namespace detail {
// True while at least one LogCapture exists.
bool logCaptureActive();
void publishToLogCaptures(const LogRecord &record);
} // namespace detail

struct LogRecord {
    std::string subsystem;
    std::string category;
    LogLevel level;
    std::string message;

    bool operator==(const LogRecord &) const = default;
};

// For tests: while it exists, every record logged in the process (from any thread, at every level)
// is also kept here.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<LogRecord> records() const;
    std::vector<std::string> messages() const;
    // Records whose message is exactly `message`.
    size_t count(std::string_view message) const;
    // Waits until `message` has been logged at least `times` times; false on timeout.
    bool waitFor(std::string_view message, std::chrono::milliseconds timeout, size_t times = 1) const;

private:
    friend void detail::publishToLogCaptures(const LogRecord &record);
    void append(const LogRecord &record);
    size_t countLocked(std::string_view message) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable appended_;
    std::vector<LogRecord> records_;
};

} // namespace platform
