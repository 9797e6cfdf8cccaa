#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A program a test starts, in a process group of its own so that whatever it
// starts in turn is ended with it. Its standard output and error go to files
// the test can read while it runs. Destroying it ends the whole group.
class ChildProcess {
public:
    // Starts argv[0] with the test's environment plus `environment`
    // ("NAME=value" entries, which replace inherited ones of the same name). Throws std::runtime_error when it cannot start.
    static std::unique_ptr<ChildProcess> spawn(const std::vector<std::string> &argv,
                                               const std::filesystem::path &outputPrefix,
                                               const std::vector<std::string> &environment = {});
    ~ChildProcess();

    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return pid_; }
    std::string standardOutput() const;
    std::string standardError() const;

    // Waits until `text` has appeared `times` times in standard error; false on timeout.
    bool waitForError(std::string_view text, std::chrono::milliseconds timeout, size_t times = 1) const;
    // The exit status (or 128 + signal), or nothing when still running after timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    bool isRunning();
    // Sends `number` (SIGSTOP, SIGKILL, ...) to the process alone, not its group; nothing once
    // it has been reaped.
    void signal(int number);
    // SIGTERM to the group, SIGKILL after `grace`; returns the exit status.
    int terminate(std::chrono::milliseconds grace = std::chrono::seconds(3));
    // SIGTERM to the process alone, SIGKILL after `grace`; returns the exit status. What it
    // started keeps running and is no longer ended with it, as a daemon's children that are
    // meant to outlive it.
    int terminateAlone(std::chrono::milliseconds grace = std::chrono::seconds(3));
    // SIGKILL to the group at once.
    int kill();

private:
    ChildProcess(pid_t pid, std::filesystem::path out, std::filesystem::path err)
        : pid_(pid), out_(std::move(out)), err_(std::move(err))
    {
    }
    bool reap(bool block);
    // SIGTERM to target (the process, or its group when negative), SIGKILL after `grace`.
    int endWithin(pid_t target, std::chrono::milliseconds grace);

    pid_t pid_;
    std::filesystem::path out_;
    std::filesystem::path err_;
    std::optional<int> status_;
    // Once the group has been ended, or left to itself, its id is never signalled again: it could
    // name someone else's by then.
    bool groupEnded_ = false;
};

// No process has this pid, or only a zombie nobody has reaped yet.
bool processGone(pid_t pid);

// Counts the non-overlapping occurrences of text in haystack.
size_t countOccurrences(std::string_view haystack, std::string_view text);

} // namespace testsupport
