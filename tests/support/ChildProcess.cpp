/*
 * Spawns programs with posix_spawn, each leading its own process group, and follows them to their
 * end. Output goes to two files that are read afresh on each query, so a child never blocks on a
 * full pipe. Only reap() calls waitpid() and fills status_, which the waiting and ending methods
 * share. terminate(), terminateAlone() and kill() set groupEnded_, after which each of them, and
 * so the destructor, just returns the stored status.
 */
#include "tests/support/ChildProcess.h"

#include "tests/support/Eventually.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

extern char **environ;

namespace testsupport {

namespace {

std::string readFile(const std::filesystem::path &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// Follows the shell's convention: exit(3) gives 3, death by SIGKILL gives 128 + 9 = 137.
int decodeStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

bool processGone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // The state follows the command name, which may itself hold ") ".
    const auto state = line.rfind(") ");
    // For "12 (a) b) Z 1" the last ") " is the one before Z, and the state letter sits two
    // characters after its start.
    return state != std::string::npos && line[state + 2] == 'Z';
}

size_t countOccurrences(std::string_view haystack, std::string_view text)
{
    // The search advances by the length of text, so an empty one would match at the same place for
    // ever.
    if (text.empty())
        return 0;
    size_t count = 0;
    // "aa" in "aaaa" counts 2: found at 0 and 2, then the search from 4 finds nothing.
    for (size_t at = haystack.find(text); at != std::string_view::npos; at = haystack.find(text, at + text.size()))
        ++count;
    return count;
}

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string> &argv,
                                                  const std::filesystem::path &outputPrefix,
                                                  const std::vector<std::string> &environment)
{
    if (argv.empty())
        throw std::runtime_error("no program to start");
    const std::filesystem::path out = outputPrefix.string() + ".out";
    const std::filesystem::path err = outputPrefix.string() + ".err";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the child's pid its group id, which is why -pid_ addresses the group later.
    // The signal mask survives exec, so it is emptied: a SIGTERM blocked in the test would
    // otherwise stay blocked in the child.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);

    // An entry given here replaces the inherited one of the same name: the
    // first of two entries is the one a program's getenv() finds.
    const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environmentStrings;
    for (char **entry = environ; *entry; ++entry) {
        const bool overridden = std::any_of(environment.begin(), environment.end(), [&](const std::string &given) {
            return nameOf(given) == nameOf(*entry);
        });
        if (!overridden)
            environmentStrings.emplace_back(*entry);
    }
    for (const std::string &entry : environment)
        environmentStrings.push_back(entry);
    // These pointers lead into environmentStrings, so they are taken only once it has stopped
    // growing; a reallocation would leave them dangling.
    std::vector<char *> envp;
    for (std::string &entry : environmentStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = argv;
    std::vector<char *> args;
    for (std::string &argument : arguments)
        args.push_back(argument.data());
    args.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn() takes args[0] as a path, without searching PATH, and returns the error number
    // instead of setting errno.
    const int result = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(result));
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, out, err));
}

ChildProcess::~ChildProcess()
{
    terminate();
}

std::string ChildProcess::standardOutput() const
{
    return readFile(out_);
}

std::string ChildProcess::standardError() const
{
    return readFile(err_);
}

bool ChildProcess::waitForError(std::string_view text, std::chrono::milliseconds timeout, size_t times) const
{
    return eventually([&] { return countOccurrences(standardError(), text) >= times; }, timeout);
}

// Collects the exit status once and keeps it; a later waitpid() for the same pid would have
// nothing to collect. Without block, waitpid() gives 0 while the child runs, which yields false.
bool ChildProcess::reap(bool block)
{
    if (status_)
        return true;
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid_) {
        status_ = decodeStatus(status);
        return true;
    }
    return false;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    eventually([this] { return reap(false); }, timeout);
    return status_;
}

bool ChildProcess::isRunning()
{
    return !reap(false);
}

// The signals go to target, but the wait is for pid_ itself in both cases. The blocking reap after
// SIGKILL leaves status_ set for the return, as the callers rely on.
int ChildProcess::endWithin(pid_t target, std::chrono::milliseconds grace)
{
    ::kill(target, SIGTERM);
    // A stopped process acts on SIGTERM only once it runs again.
    ::kill(target, SIGCONT);
    if (!waitForExit(grace)) {
        ::kill(target, SIGKILL);
        reap(true);
    }
    return *status_;
}

int ChildProcess::terminate(std::chrono::milliseconds grace)
{
    if (groupEnded_)
        return *status_;
    groupEnded_ = true;
    // The grace covers the leader only: once it is reaped, what remains of the group gets SIGKILL.
    // If isRunning() had already reaped it, the wait returns at once with the stored status.
    endWithin(-pid_, grace);
    // The group may outlive its leader (programs the child started), so it is signalled either way.
    ::kill(-pid_, SIGKILL);
    return *status_;
}

int ChildProcess::terminateAlone(std::chrono::milliseconds grace)
{
    if (groupEnded_)
        return *status_;
    // Set even though the group lives on, so that the destructor's terminate() leaves it alone.
    groupEnded_ = true;
    // Once reaped, the pid may name someone else's process.
    return status_ ? *status_ : endWithin(pid_, grace);
}

void ChildProcess::signal(int number)
{
    // A child that has exited but is not yet reaped still holds its pid, so the number cannot have
    // passed to another process.
    if (!status_)
        ::kill(pid_, number);
}

int ChildProcess::kill()
{
    if (groupEnded_)
        return *status_;
    groupEnded_ = true;
    ::kill(-pid_, SIGKILL);
    reap(true);
    return *status_;
}

} // namespace testsupport
