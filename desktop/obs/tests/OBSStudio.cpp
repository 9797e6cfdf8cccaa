// Starting and stopping a headless OBS Studio with its WebSocket server on.

#include "OBSStudio.h"

#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace halvio::testing {

namespace {

using namespace std::chrono_literals;

// Runs one headless OBS for the tests and owns its process and its temporary home. start() writes
// the settings into the home, spawns obs with its output going to obs.log there, and polls that
// log for the ready line. Once the process has been spawned, the object's destructor stops it and
// then deletes the home, on a failed start as well. The child stays unreaped until the end of
// stop(), which keeps its pid and group id valid for the signals.
constexpr const char *kReadyLine = "Server started successfully";

// WNOWAIT looks at an ended child without reaping it, so the same question can be asked again.
// With WNOHANG a child still running also returns 0, but leaves the zeroed si_pid untouched, hence
// the comparison with pid.
bool exited(pid_t pid, bool reap)
{
    siginfo_t info{};
    const int flags = WEXITED | WNOHANG | (reap ? 0 : WNOWAIT);
    return waitid(P_PID, static_cast<id_t>(pid), &info, flags) == 0 && info.si_pid == pid;
}

} // namespace

bool OBSStudio::inPrivateNetwork(std::string *whyNot)
{
    if (g_strcmp0(g_getenv("HALVIO_PRIVATE_NETWORK"), "1") == 0)
        return true;
    if (whyNot) {
        const char *reason = g_getenv("HALVIO_PRIVATE_NETWORK_UNAVAILABLE");
        *whyNot = reason ? reason
                         : "not inside a network namespace of its own (run under scripts/with-private-network.sh)";
    }
    return false;
}

std::unique_ptr<OBSStudio> OBSStudio::start(const std::string &password, std::string *whyNot,
                                            std::chrono::seconds timeout)
{
    // Looked up before the home is created, so this early return has nothing to delete. The string
    // is GLib's and is freed after the spawn.
    gchar *program = g_find_program_in_path("obs");
    if (!program) {
        if (whyNot)
            *whyNot = "OBS Studio (obs) is not installed";
        return nullptr;
    }
    gchar *temporary = g_dir_make_tmp("halvio-obs-XXXXXX", nullptr);
    const std::filesystem::path home = temporary;
    g_free(temporary);
    std::filesystem::create_directories(home / ".config/obs-studio");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before obs can read it.
    std::ofstream(home / ".config/obs-studio/global.ini")
        << "[General]\nFirstRun=true\n\n"
        << "[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nServerPort=4455\nAuthRequired=true\n"
        << "ServerPassword=" << password << "\nAlertsEnabled=false\n";

    // A copy: the test process keeps its own environment. Each setenv call may move the array, so
    // its result must replace the pointer.
    gchar **environment = g_get_environ();
    environment = g_environ_setenv(environment, "HOME", home.c_str(), true);
    environment = g_environ_setenv(environment, "XDG_CONFIG_HOME", (home / ".config").c_str(), true);
    environment = g_environ_setenv(environment, "DBUS_SESSION_BUS_ADDRESS",
                                   ("unix:path=" + (home / "no-session-bus").string()).c_str(), true);
    environment = g_environ_setenv(environment, "NO_AT_BRIDGE", "1", true);
    const char *argv[] = {program, "--multi", "--disable-missing-files-check", nullptr};
    const int output = open((home / "obs.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    GPid pid = 0;
    GError *error = nullptr;
    // A group of its own, so that its helpers stop with it, and ended with the test even when the test is
    // killed.
    auto childSetup = [](gpointer) {
        // Makes the group id equal to the child's pid, which lets stop() signal the group as
        // -pid_.
        setpgid(0, 0);
        // The signal follows the death of the parent thread, not of the whole process, so the
        // thread that called start() must outlive obs.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
    };
    // Without G_SPAWN_DO_NOT_REAP_CHILD obs would not be our direct child, and waitid() and
    // waitpid() could not see it.
    const bool spawned = g_spawn_async_with_fds(home.c_str(), const_cast<char **>(argv), environment,
                                                G_SPAWN_DO_NOT_REAP_CHILD, childSetup, nullptr, &pid, -1, output,
                                                output, &error);
    close(output);
    g_strfreev(environment);
    g_free(program);
    if (!spawned) {
        if (whyNot)
            *whyNot = std::string("cannot start obs: ") + error->message;
        g_error_free(error);
        // No OBSStudio object owns the home yet, so it is removed by hand.
        std::filesystem::remove_all(home);
        return nullptr;
    }

    std::unique_ptr<OBSStudio> obs(new OBSStudio(pid, home));
    // Not the open port: with the port taken, OBS runs on without a server.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (obs->log().find(kReadyLine) == std::string::npos) {
        if (exited(pid, false) || std::chrono::steady_clock::now() > deadline) {
            // The log is copied before the return, which destroys obs and deletes the log with its
            // home.
            if (whyNot)
                *whyNot = "OBS Studio's WebSocket server did not start; its log:\n" + obs->log();
            return nullptr;
        }
        std::this_thread::sleep_for(20ms);
    }
    return obs;
}

OBSStudio::OBSStudio(pid_t pid, std::filesystem::path home)
    : pid_(pid)
    , home_(std::move(home))
{
}

OBSStudio::~OBSStudio()
{
    // OBS may write to its home until it has ended, so it is stopped before the directory goes.
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
}

std::string OBSStudio::log() const
{
    std::ifstream file(home_ / "obs.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void OBSStudio::stop()
{
    // SIGTERM would skip its orderly shutdown; SIGINT now and then hangs, hence the deadline.
    kill(pid_, SIGINT);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!exited(pid_, false) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // The group id stays ours until the leader is reaped, so this reaches only what it started.
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

} // namespace halvio::testing
