/*
 * Copies each published record into every live capture, found through one process-wide registry.
 * Captures enter the registry on construction and leave it on destruction, under the mutex that
 * publishing holds for its whole walk. Publishing locks the registry first and a capture's own
 * mutex second, while readers take only the second, so appending must not call back into the
 * registry.
 */
#include "platform/log/LogCapture.h"

#include <algorithm>
#include <atomic>

namespace platform {

namespace {

struct CaptureRegistry {
    std::mutex mutex;
    std::vector<LogCapture *> captures;
    // Mirrors captures.size() so that logging can test for captures without taking the mutex.
    std::atomic<size_t> size = 0;
};

CaptureRegistry &registry()
{
    // Never destroyed: threads may still log while the process exits.
    static CaptureRegistry *const instance = new CaptureRegistry;
    return *instance;
}

} // namespace

LogCapture::LogCapture()
{
    CaptureRegistry &r = registry();
    std::lock_guard lock(r.mutex);
    r.captures.push_back(this);
    r.size = r.captures.size();
}

// Taking the registry mutex waits out a publish in progress, so no append can reach a capture
// whose members are gone.
LogCapture::~LogCapture()
{
    CaptureRegistry &r = registry();
    std::lock_guard lock(r.mutex);
    std::erase(r.captures, this);
    r.size = r.captures.size();
}

std::vector<LogRecord> LogCapture::records() const
{
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> LogCapture::messages() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    result.reserve(records_.size());
    for (const LogRecord &record : records_)
        result.push_back(record.message);
    return result;
}

size_t LogCapture::count(std::string_view message) const
{
    std::lock_guard lock(mutex_);
    return countLocked(message);
}

bool LogCapture::waitFor(std::string_view message, std::chrono::milliseconds timeout, size_t times) const
{
    std::unique_lock lock(mutex_);
    // The condition is checked before sleeping, so records logged before the call count too.
    return appended_.wait_for(lock, timeout, [&] { return countLocked(message) >= times; });
}

void LogCapture::append(const LogRecord &record)
{
    {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
    }
    appended_.notify_all();
}

// Callers already hold mutex_, which is not recursive, so it must not be locked here.
size_t LogCapture::countLocked(std::string_view message) const
{
    return std::count_if(records_.begin(), records_.end(),
                         [&](const LogRecord &record) { return record.message == message; });
}

namespace detail {

bool logCaptureActive()
{
    return registry().size.load() > 0;
}

void publishToLogCaptures(const LogRecord &record)
{
    CaptureRegistry &r = registry();
    std::lock_guard lock(r.mutex);
    for (LogCapture *capture : r.captures)
        capture->append(record);
}

} // namespace detail
} // namespace platform
