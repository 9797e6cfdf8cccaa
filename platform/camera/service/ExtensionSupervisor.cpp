/*
 * Keeps installed extensions on disk and running, and answers the requests that change them.
 * startActivated() loads the records, then adopts a process left by an earlier service or launches
 * a new one; when either ends by itself, exited() schedules a restart. An activation goes from
 * activate(), by way of a replacement decision or an approval where needed, to install().
 * Callbacks hold raw pointers to the entries of `installed_`, so an entry's watches and timers
 * must be cleared, as terminate() does when told to wait, before it is erased. announce() passes
 * changes on to watchers.
 */
#include "platform/camera/service/ExtensionSupervisor.h"

#include "platform/camera/client/ExtensionRequest.h"
#include "platform/camera/common/ManagedExtension.h"
#include "platform/camera/common/Paths.h"
#include "platform/media/UniqueFd.h"

#include <glib-unix.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace camera::service {

namespace fs = std::filesystem;
using namespace camera::protocol;
using camera::activation::RequestErrorCode;

namespace {

// The delay doubles from one early exit to the next: 500, 1000, 2000, 4000, then 8000 ms from
// there on.
constexpr int kFirstRestartDelayMs = 500;
constexpr int kMaxRestartDelayMs = 8000;
// An extension that ran this long before exiting starts again without delay
// growth.
constexpr gint64 kStableRunUs = 10 * G_USEC_PER_SEC;
// An adopted extension that has not reconnected by then is hung: it is
// ended and started afresh.
constexpr guint kAdoptionDeadlineMs = 10'000;
// Counts for each wait by itself: an adopted process can get this long after SIGTERM and again
// after SIGKILL.
constexpr int kTerminateWaitMs = 2000;

void logLine(const std::string& line)
{
    g_printerr("camera-service: %s\n", line.c_str());
}

// The start time of a process in clock ticks since boot (field 22 of its
// stat line), or 0 when there is no such process.
unsigned long long processStartTime(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return 0;
    // The name in parentheses may hold anything; the fields follow the last ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Steps over the ')' and the space behind it, so the first field read is number 3.
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    // Consumes fields 3 to 21, which leaves field 22 as the next to read.
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long started = 0;
    // A line that ends too early leaves 0 here, the same answer as for no process.
    fields >> started;
    return started;
}

// A pidfd turns readable when its process ends, so for one of those true means the process is
// gone. A timeout of 0 asks without waiting.
bool waitReadable(int fd, int timeoutMs)
{
    pollfd wait{fd, POLLIN, 0};
    return poll(&wait, 1, timeoutMs) > 0;
}

} // namespace

// An installed extension and its process, if one runs. A launched process has `childWatch`; an
// adopted one has `pidfd` and `exitWatch` instead. The timers and the pidfd watch are given this
// object's address, so it is kept behind a pointer that stays put and must outlive them.
struct ExtensionSupervisor::Installed {
    ExtensionBundle bundle;
    // Set when a deactivation has to wait for the next start. The process may go on running, but
    // it is not started again.
    bool uninstalling = false;
    // 0 while no process runs; launch() and terminate() go by this.
    GPid pid = 0;
    guint childWatch = 0;
    // An extension adopted from an earlier service is not our child: its
    // exit is seen through a pidfd.
    media::UniqueFd pidfd;
    guint exitWatch = 0;
    guint adoptionDeadline = 0;
    guint restartTimer = 0;
    // Monotonic time of the launch or the adoption, so an adopted process is timed from its
    // adoption and not from its real start.
    gint64 startedAt = 0;
    int restartDelayMs = kFirstRestartDelayMs;
    // Tells exited() that the exit was asked for. The next launch() or adopt() clears it.
    bool stopping = false;
    ExtensionSupervisor* owner = nullptr;
};

// An activation on its way to install(), with the peer and request that its outcome is reported
// to. Its owner is whichever map it waits in, or the method handling it.
struct ExtensionSupervisor::PendingActivation {
    uint32_t peerId = 0;
    uint32_t requestId = 0;
    ExtensionBundle bundle;
};

ExtensionSupervisor::ExtensionSupervisor(std::string stateDirectory, std::string runtimeDirectory, bool autoApprove,
                                         EventSink events, ListSink watched, InUse inUse)
    : stateDirectory_(std::move(stateDirectory)), runtimeDirectory_(std::move(runtimeDirectory)),
      autoApprove_(autoApprove), events_(std::move(events)), watched_(std::move(watched)), inUse_(std::move(inUse))
{
}

// Removes the sources that point into the entries, but ends no process and keeps the pid records,
// so that a later service can adopt what still runs.
ExtensionSupervisor::~ExtensionSupervisor()
{
    for (auto& [identifier, extension] : installed_) {
        for (guint* source : {&extension->childWatch, &extension->exitWatch, &extension->adoptionDeadline,
                              &extension->restartTimer})
            g_clear_handle_id(source, g_source_remove);
    }
}

// The identifier becomes part of a path, so it must have passed isValidIdentifier() before it gets
// here.
std::string ExtensionSupervisor::installPath(const std::string& identifier) const
{
    return stateDirectory_ + "/extensions/" + identifier + kBundleSuffix;
}

std::string ExtensionSupervisor::pidRecordPath(const std::string& identifier) const
{
    return runtimeDirectory_ + "/extensions/" + identifier + ".pid";
}

// Stores the pid together with the process's start time. The pid alone would not do, because
// another process may have it by the time adopt() reads the record.
void ExtensionSupervisor::writePidRecord(const Installed& extension)
{
    std::string directory = runtimeDirectory_ + "/extensions";
    std::string error;
    if (!ensurePrivateDirectory(directory, &error)) {
        logLine("cannot record the pid of " + extension.bundle.identifier + ": " + error);
        return;
    }
    std::string path = pidRecordPath(extension.bundle.identifier);
    std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << extension.pid << " " << processStartTime(extension.pid) << "\n";
    }
    // The rename swaps the whole record in, so a reader does not meet a half-written one under the
    // final name.
    std::rename(temporary.c_str(), path.c_str());
}

void ExtensionSupervisor::removePidRecord(const Installed& extension)
{
    unlink(pidRecordPath(extension.bundle.identifier).c_str());
}

// ---- records ----

bool ExtensionSupervisor::loadRecords()
{
    std::ifstream file(stateDirectory_ + "/extensions.json");
    // With no file, as before the first activation, there is nothing to load.
    if (!file)
        return true;
    auto records = nlohmann::json::parse(file, nullptr, false);
    if (records.is_discarded() || !records.is_object() || !records.contains("extensions")
        || !records["extensions"].is_array()) {
        logLine("ignoring unreadable " + stateDirectory_ + "/extensions.json");
        return false;
    }
    // A bad record costs only itself: it is skipped and the rest are still loaded.
    for (const auto& record : records["extensions"]) {
        if (!record.is_object() || !record.contains("identifier") || !record["identifier"].is_string())
            continue;
        std::string identifier = record["identifier"].get<std::string>();
        if (!isValidIdentifier(identifier))
            continue;
        std::string error;
        // Version and executable come from the installed manifest; the record supplies only the
        // identifier and the state.
        auto bundle = readExtensionBundle(installPath(identifier), error);
        if (!bundle || bundle->identifier != identifier) {
            logLine("installed extension " + identifier + " is damaged: " + error);
            continue;
        }
        auto extension = std::make_unique<Installed>();
        extension->bundle = std::move(*bundle);
        // A record without a state counts as active.
        extension->uninstalling = record.value("state", std::string()) == "uninstalling";
        extension->owner = this;
        installed_[identifier] = std::move(extension);
    }
    return true;
}

bool ExtensionSupervisor::saveRecords(std::string* error)
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [identifier, extension] : installed_) {
        list.push_back({{"identifier", identifier},
                        {"version", extension->bundle.version},
                        {"executable", extension->bundle.executable},
                        {"state", extension->uninstalling ? "uninstalling" : "active"}});
    }
    // The result is not looked at, since a missing directory makes the write below fail and that
    // is reported.
    std::error_code failure;
    fs::create_directories(stateDirectory_, failure);
    std::string path = stateDirectory_ + "/extensions.json";
    std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << nlohmann::json{{"extensions", list}}.dump(2) << "\n";
        if (!file) {
            if (error)
                *error = "cannot write " + temporary;
            return false;
        }
    }
    // The new list is written beside the old one and renamed over it, so the old list stays in
    // force if the write fails.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        if (error)
            *error = "cannot replace " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void ExtensionSupervisor::startActivated()
{
    loadRecords();
    bool changed = false;
    for (auto it = installed_.begin(); it != installed_.end();) {
        if (it->second->uninstalling) {
            // An uninstall that deactivate() put off is finished here. The process is adopted
            // first because terminate() needs its pid, and it is ended before its files are
            // removed.
            if (adopt(*it->second))
                terminate(*it->second, true);
            removePidRecord(*it->second);
            std::error_code ignored;
            fs::remove_all(it->second->bundle.path, ignored);
            logLine("uninstalled extension " + it->first);
            // erase() returns the next entry; the iterator to the erased one could not be
            // advanced.
            it = installed_.erase(it);
            changed = true;
        } else {
            // Adoption is tried first, because launching beside a process that still runs would
            // give one extension two.
            if (!adopt(*it->second))
                launch(*it->second);
            ++it;
        }
    }
    if (changed)
        saveRecords();
    announce();
}

// ---- processes ----

void ExtensionSupervisor::launch(Installed& extension)
{
    // Callers do not check first, so an extension that already runs or is due to be uninstalled is
    // left as it is.
    if (extension.pid || extension.uninstalling)
        return;
    // Checked again right before exec: only a regular file inside the
    // installed copy runs.
    if (!isPlainFileName(extension.bundle.executable)) {
        logLine("not starting " + extension.bundle.identifier + ": bad executable name");
        return;
    }
    struct stat info{};
    std::string executable = extension.bundle.executablePath();
    // lstat() looks at the entry itself, so a symbolic link is refused even when it leads to a
    // regular file.
    if (lstat(executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        logLine("not starting " + extension.bundle.identifier + ": " + executable + " is not a regular file");
        return;
    }
    gchar* argv[] = {const_cast<gchar*>(executable.c_str()), nullptr};
    // Marked as ours, so that it ends by itself if no service comes back.
    gchar** environment = g_environ_setenv(g_get_environ(), kManagedEnvironment, "1", TRUE);
    GError* error = nullptr;
    GPid pid = 0;
    // G_SPAWN_DO_NOT_REAP_CHILD keeps the child waitable, which both the child watch and the
    // waitpid() in terminate() depend on. The bundle directory becomes its working directory.
    bool spawned = g_spawn_async(extension.bundle.path.c_str(), argv, environment, G_SPAWN_DO_NOT_REAP_CHILD,
                                 nullptr, nullptr, &pid, &error);
    g_strfreev(environment);
    if (!spawned) {
        logLine("cannot start extension " + extension.bundle.identifier + ": " + error->message);
        g_error_free(error);
        return;
    }
    extension.pid = pid;
    extension.startedAt = g_get_monotonic_time();
    extension.stopping = false;
    // This watch gets the supervisor, not the entry; childExited() finds the entry by its pid.
    extension.childWatch = g_child_watch_add(pid, &ExtensionSupervisor::onChildExit, this);
    writePidRecord(extension);
    logLine("started extension " + extension.bundle.identifier + " " + extension.bundle.version + " (pid "
            + std::to_string(pid) + ")");
    announce();
}

// Takes over the process named in the pid record. The entry is changed only after the last check
// has passed, so on false the caller can launch a new process from the same entry.
bool ExtensionSupervisor::adopt(Installed& extension)
{
    std::ifstream record(pidRecordPath(extension.bundle.identifier));
    long long recordedPid = 0;
    unsigned long long recordedStart = 0;
    // kill() takes 0 and negative numbers as process groups, and 1 is init. The upper bound keeps
    // the cast to pid_t from changing the number.
    if (!(record >> recordedPid >> recordedStart) || recordedPid <= 1 || recordedPid > INT32_MAX)
        return false;
    pid_t pid = static_cast<pid_t>(recordedPid);
    // The same process, not a later one that got its pid, and still running
    // the installed executable.
    if (recordedStart == 0 || processStartTime(pid) != recordedStart)
        return false;
    std::error_code failure;
    auto running = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", failure);
    auto installed = fs::weakly_canonical(extension.bundle.executablePath(), failure);
    if (failure || running != installed)
        return false;
    // Through syscall(): glibc 2.36's <sys/pidfd.h> cannot be used from C++.
    media::UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd || waitReadable(pidfd.get(), 0))
        return false; // gone meanwhile
    extension.pid = pid;
    extension.pidfd = std::move(pidfd);
    extension.startedAt = g_get_monotonic_time();
    extension.stopping = false;
    extension.exitWatch = g_unix_fd_add(extension.pidfd.get(), G_IO_IN, &ExtensionSupervisor::onAdoptedExit,
                                        &extension);
    // Runs out after 10 seconds unless extensionConnected() is called with this pid first.
    extension.adoptionDeadline = g_timeout_add(kAdoptionDeadlineMs, &ExtensionSupervisor::onAdoptionDeadline,
                                               &extension);
    logLine("adopted extension " + extension.bundle.identifier + " " + extension.bundle.version + " (pid "
            + std::to_string(pid) + "), still running from the previous service");
    return true;
}

// A pid that belongs to no entry, or to one with no deadline running, changes nothing.
void ExtensionSupervisor::extensionConnected(pid_t pid)
{
    for (auto& [identifier, extension] : installed_) {
        if (extension->pid == pid)
            g_clear_handle_id(&extension->adoptionDeadline, g_source_remove);
    }
}

// Ends the process, if there is one, and cancels the timers that would act on it later. With
// `wait` it blocks the main loop, clears `pid` and leaves the entry without sources, ready to be
// erased or launched again. Without it, the exit arrives later through the watch and exited().
void ExtensionSupervisor::terminate(Installed& extension, bool wait)
{
    // Cleared before the pid is looked at: between an exit and its restart there is no process,
    // but a timer that would start one.
    g_clear_handle_id(&extension.restartTimer, g_source_remove);
    g_clear_handle_id(&extension.adoptionDeadline, g_source_remove);
    if (!extension.pid)
        return;
    // Set before the signal, because exited() would take an exit without it for a crash and
    // restart the extension.
    extension.stopping = true;
    kill(extension.pid, SIGTERM);
    if (!wait)
        return;
    // Shutting it down now: wait here rather than through the main loop.
    g_clear_handle_id(&extension.childWatch, g_source_remove);
    // With both watches gone, exited() does not run for this process; the pid and its record are
    // cleared at the end of this method instead.
    g_clear_handle_id(&extension.exitWatch, g_source_remove);
    if (extension.pidfd) {
        // An adopted process is not a child of this service, so waitpid() cannot wait for it and
        // its pidfd is used.
        if (!waitReadable(extension.pidfd.get(), kTerminateWaitMs)) {
            kill(extension.pid, SIGKILL);
            waitReadable(extension.pidfd.get(), kTerminateWaitMs);
        }
        extension.pidfd.reset();
    } else {
        bool reaped = false;
        // Looks every 10 ms, at most 200 times in 2000 ms, so a quick exit does not cost the whole
        // wait.
        for (int waited = 0; waited < kTerminateWaitMs && !reaped; waited += 10) {
            reaped = waitpid(extension.pid, nullptr, WNOHANG) == extension.pid;
            if (!reaped)
                usleep(10'000);
        }
        if (!reaped) {
            kill(extension.pid, SIGKILL);
            // Waits without a limit, as SIGKILL can be neither caught nor ignored; without this
            // the child would stay behind as a zombie.
            waitpid(extension.pid, nullptr, 0);
        }
        g_spawn_close_pid(extension.pid);
    }
    extension.pid = 0;
    removePidRecord(extension);
}

void ExtensionSupervisor::onChildExit(GPid pid, gint status, gpointer self)
{
    static_cast<ExtensionSupervisor*>(self)->childExited(pid, status);
}

void ExtensionSupervisor::childExited(GPid pid, int status)
{
    g_spawn_close_pid(pid);
    for (auto& [identifier, extension] : installed_) {
        // A process with a pidfd was adopted, and no child watch reports on those.
        if (extension->pid != pid || extension->pidfd)
            continue;
        // GLib drops a child watch once it has fired, so the id is only forgotten, not removed.
        extension->childWatch = 0;
        return exited(*extension, WIFSIGNALED(status) ? "was killed by signal " + std::to_string(WTERMSIG(status))
                                                      : "exited with status " + std::to_string(WEXITSTATUS(status)));
    }
}

gboolean ExtensionSupervisor::onAdoptedExit(gint, GIOCondition, gpointer data)
{
    auto* extension = static_cast<Installed*>(data);
    extension->exitWatch = 0;
    // Needed before a restart: childExited() skips entries that hold a pidfd, so the exit of the
    // newly launched child would go unnoticed.
    extension->pidfd.reset();
    // Not our child: how it ended is not ours to know.
    extension->owner->exited(*extension, "exited");
    return G_SOURCE_REMOVE;
}

gboolean ExtensionSupervisor::onAdoptionDeadline(gpointer data)
{
    auto* extension = static_cast<Installed*>(data);
    extension->adoptionDeadline = 0;
    logLine("adopted extension " + extension->bundle.identifier + " did not reconnect; starting it afresh");
    // Waiting matters here: launch() does nothing while `pid` is set, and terminate() clears it
    // only when it waits.
    extension->owner->terminate(*extension, true);
    extension->owner->launch(*extension);
    return G_SOURCE_REMOVE;
}

// Where launched and adopted processes both end up, once their watch is done. `pid` is cleared
// first so that announce() lists the extension as not running.
void ExtensionSupervisor::exited(Installed& extension, const std::string& how)
{
    extension.pid = 0;
    g_clear_handle_id(&extension.adoptionDeadline, g_source_remove);
    removePidRecord(extension);
    announce();
    // Either terminate() asked for this exit or the extension is to be uninstalled, and a restart
    // would undo that.
    if (extension.stopping || extension.uninstalling)
        return;
    // Runs of 3, 3 and 12 seconds are followed by delays of 500, 1000 and again 500 ms, as the
    // third passed the 10 seconds.
    if (g_get_monotonic_time() - extension.startedAt > kStableRunUs)
        extension.restartDelayMs = kFirstRestartDelayMs;
    logLine("extension " + extension.bundle.identifier + " " + how + "; restarting in "
            + std::to_string(extension.restartDelayMs) + " ms");
    extension.restartTimer = g_timeout_add(static_cast<guint>(extension.restartDelayMs),
                                           &ExtensionSupervisor::onRestartTimer, &extension);
    extension.restartDelayMs = std::min(extension.restartDelayMs * 2, kMaxRestartDelayMs);
}

gboolean ExtensionSupervisor::onRestartTimer(gpointer data)
{
    auto* extension = static_cast<Installed*>(data);
    // The source ends with this call; a kept id would have terminate() remove a source that is
    // gone.
    extension->restartTimer = 0;
    extension->owner->launch(*extension);
    return G_SOURCE_REMOVE;
}

// ---- requests ----

void ExtensionSupervisor::handle(uint32_t peerId, const ManageRequest& request)
{
    switch (request.action) {
    case ManageAction::activate:
        activate(peerId, request);
        break;
    case ManageAction::deactivate:
        deactivate(peerId, request);
        break;
    case ManageAction::approve:
        approve(peerId, request);
        break;
    case ManageAction::list:
        list(peerId, request);
        break;
    case ManageAction::replaceDecision:
        decideReplacement(peerId, request);
        break;
    case ManageAction::watch:
        watch(peerId, request);
        break;
    }
    // Called after every kind of request, as it sends nothing when the list has not changed.
    announce();
}

void ExtensionSupervisor::peerGone(uint32_t peerId)
{
    // Only this peer could answer its replacement questions, so they go with it. Its activations
    // waiting for approval stay, because another peer can approve those.
    std::erase_if(watchers_, [peerId](const auto& watcher) { return watcher.first == peerId; });
    std::erase_if(awaitingDecision_, [peerId](const auto& pending) { return pending.first.first == peerId; });
}

void ExtensionSupervisor::fail(uint32_t peerId, uint32_t requestId, int32_t code, const std::string& identifier,
                               const std::string& description)
{
    logLine("request for " + (identifier.empty() ? std::string("an extension") : identifier) + " failed: "
            + description);
    events_(peerId, ManageEvent{requestId, ManageEventKind::failed, code, identifier, {}, description});
}

void ExtensionSupervisor::activate(uint32_t peerId, const ManageRequest& request)
{
    std::string error;
    auto bundle = readExtensionBundle(request.path, error);
    if (!bundle)
        return fail(peerId, request.requestId, static_cast<int32_t>(RequestErrorCode::extensionNotFound),
                    request.identifier, error);
    // An empty identifier accepts whatever the bundle names; any other has to match it.
    if (!request.identifier.empty() && request.identifier != bundle->identifier)
        return fail(peerId, request.requestId, static_cast<int32_t>(RequestErrorCode::invalidExtension),
                    request.identifier, "the extension at " + request.path + " is " + bundle->identifier);
    auto pending = std::make_unique<PendingActivation>();
    pending->peerId = peerId;
    pending->requestId = request.requestId;
    pending->bundle = std::move(*bundle);

    auto existing = installed_.find(pending->bundle.identifier);
    // For an extension due to be uninstalled nobody is asked: the new copy takes its place, and
    // install() makes an entry without the mark.
    if (existing != installed_.end() && !existing->second->uninstalling) {
        // The requester decides whether the new copy replaces the installed one.
        events_(peerId, ManageEvent{request.requestId, ManageEventKind::replacing, 0, pending->bundle.identifier,
                                    existing->second->bundle.version, pending->bundle.version});
        // Keyed by peer and request, so the decision has to come from the same peer under the same
        // request id.
        awaitingDecision_[{peerId, request.requestId}] = std::move(pending);
        return;
    }
    continueActivation(std::move(pending));
}

void ExtensionSupervisor::decideReplacement(uint32_t peerId, const ManageRequest& request)
{
    auto found = awaitingDecision_.find({peerId, request.requestId});
    // A decision with no question behind it, such as a second answer, is dropped without an event.
    if (found == awaitingDecision_.end())
        return;
    auto pending = std::move(found->second);
    awaitingDecision_.erase(found);
    if (!request.flag)
        return fail(peerId, pending->requestId, static_cast<int32_t>(RequestErrorCode::requestCanceled),
                    pending->bundle.identifier, "the request was canceled instead of replacing the installed version");
    continueActivation(std::move(pending));
}

// Reached directly when there is no active copy, otherwise after a yes to replacing it. Installs
// at once or parks the activation until approve() or deactivate() takes it out.
void ExtensionSupervisor::continueActivation(std::unique_ptr<PendingActivation> pending)
{
    // An extension installed before was approved before.
    bool approved = autoApprove_ || installed_.contains(pending->bundle.identifier);
    if (!approved) {
        std::string identifier = pending->bundle.identifier;
        logLine("extension " + identifier + " waits for approval: run `camera-service approve " + identifier + "`");
        events_(pending->peerId, ManageEvent{pending->requestId, ManageEventKind::needsApproval, 0, identifier,
                                             pending->bundle.version, {}});
        // One activation per extension waits; the one it replaces is told so.
        auto earlier = awaitingApproval_.find(identifier);
        // The earlier peer is told before the assignment below, which destroys the activation that
        // names it.
        if (earlier != awaitingApproval_.end())
            fail(earlier->second->peerId, earlier->second->requestId,
                 static_cast<int32_t>(RequestErrorCode::requestCanceled), identifier,
                 "the activation was replaced by a later activation of " + identifier + " (version "
                     + pending->bundle.version + "), which waits for approval instead");
        awaitingApproval_[identifier] = std::move(pending);
        return;
    }
    install(*pending);
}

void ExtensionSupervisor::approve(uint32_t peerId, const ManageRequest& request)
{
    auto found = awaitingApproval_.find(request.identifier);
    if (found == awaitingApproval_.end())
        return fail(peerId, request.requestId, static_cast<int32_t>(RequestErrorCode::extensionNotFound),
                    request.identifier, "no activation of " + request.identifier + " waits for approval");
    auto pending = std::move(found->second);
    awaitingApproval_.erase(found);
    // install() reports to the peer that activated. The approving peer has a request of its own
    // and gets its own event.
    install(*pending);
    events_(peerId, ManageEvent{request.requestId, ManageEventKind::finished,
                                static_cast<int32_t>(activation::RequestResult::completed), request.identifier,
                                pending->bundle.version, "approved"});
}

// Copies the bundle to a staging directory, ends the old process, swaps the copy in, then records
// and launches it. If the copy fails, the installed version keeps running untouched; later than
// that the old version is gone and a failure drops the entry.
void ExtensionSupervisor::install(PendingActivation& pending)
{
    const auto& identifier = pending.bundle.identifier;
    std::string target = installPath(identifier);
    // Beside the target, so that the rename below stays within one directory.
    std::string staging = target + ".new";
    std::error_code failure;
    // An interrupted installation may have left files here, and the new copy would be mixed with
    // them.
    fs::remove_all(staging, failure);
    fs::create_directories(fs::path(target).parent_path(), failure);
    // Symbolic links are copied as links, never followed, so nothing outside
    // the bundle comes along; the executable must be a regular file.
    fs::copy(pending.bundle.path, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, failure);
    // Each call overwrites `failure`, so this is the result of the copy; a parent directory that
    // could not be made shows up here too.
    if (failure) {
        // Built before the cleanup, which reuses `failure`.
        std::string error = "cannot copy " + pending.bundle.path + ": " + failure.message();
        fs::remove_all(staging, failure);
        return fail(pending.peerId, pending.requestId, static_cast<int32_t>(RequestErrorCode::invalidExtension),
                    identifier, error);
    }

    auto existing = installed_.find(identifier);
    bool wasRunning = false;
    if (existing != installed_.end()) {
        wasRunning = existing->second->pid != 0;
        // Its timers and pidfd watch hold the address of the entry that is replaced or erased
        // below, so they have to be gone by then.
        terminate(*existing->second, true);
    }
    // A rename cannot replace a directory that has contents, so the old copy is removed first.
    fs::remove_all(target, failure);
    fs::rename(staging, target, failure);
    std::string error;
    // The installed copy is checked again: that is what will run.
    auto bundle = failure ? std::nullopt : readExtensionBundle(target, error);
    if (!bundle) {
        // There is no old version left to fall back on, so the entry goes as well and the saved
        // list follows.
        fs::remove_all(target, failure);
        installed_.erase(identifier);
        saveRecords();
        return fail(pending.peerId, pending.requestId, static_cast<int32_t>(RequestErrorCode::invalidExtension),
                    identifier, error.empty() ? "cannot install into " + target : error);
    }
    auto extension = std::make_unique<Installed>();
    extension->bundle = std::move(*bundle);
    extension->owner = this;
    // The new entry also starts without an uninstall mark and with the shortest restart delay.
    installed_[identifier] = std::move(extension);
    if (!saveRecords(&error))
        logLine(error);
    logLine(std::string(wasRunning ? "replaced" : "activated") + " extension " + identifier + " "
            + installed_[identifier]->bundle.version);
    launch(*installed_[identifier]);
    events_(pending.peerId, ManageEvent{pending.requestId, ManageEventKind::finished,
                                        static_cast<int32_t>(activation::RequestResult::completed), identifier,
                                        installed_[identifier]->bundle.version, {}});
}

void ExtensionSupervisor::deactivate(uint32_t peerId, const ManageRequest& request)
{
    auto pendingApproval = awaitingApproval_.find(request.identifier);
    // Withdrawing a waiting activation ends that request only; the deactivation itself goes on to
    // look for an installed copy.
    if (pendingApproval != awaitingApproval_.end()) {
        auto pending = std::move(pendingApproval->second);
        awaitingApproval_.erase(pendingApproval);
        fail(pending->peerId, pending->requestId, static_cast<int32_t>(RequestErrorCode::requestCanceled),
             request.identifier, "the activation was withdrawn by a deactivation");
    }
    auto found = installed_.find(request.identifier);
    if (found == installed_.end() || found->second->uninstalling)
        return fail(peerId, request.requestId, static_cast<int32_t>(RequestErrorCode::extensionNotFound),
                    request.identifier, request.identifier + " is not activated");
    auto& extension = *found->second;
    if (extension.pid && inUse_(extension.pid)) {
        // Clients are reading from it: it goes when the service next starts.
        extension.uninstalling = true;
        // Saved at once, because the next start learns of the pending uninstall from this list.
        saveRecords();
        logLine("extension " + request.identifier + " is in use; it will be uninstalled when the service restarts");
        events_(peerId, ManageEvent{request.requestId, ManageEventKind::finished,
                                    static_cast<int32_t>(activation::RequestResult::willCompleteAfterReboot),
                                    request.identifier, extension.bundle.version, {}});
        return;
    }
    // Copied because the entry holding it is erased before the event is sent.
    std::string version = extension.bundle.version;
    terminate(extension, true);
    std::error_code ignored;
    fs::remove_all(extension.bundle.path, ignored);
    installed_.erase(found);
    saveRecords();
    logLine("deactivated extension " + request.identifier);
    events_(peerId, ManageEvent{request.requestId, ManageEventKind::finished,
                                static_cast<int32_t>(activation::RequestResult::completed), request.identifier, version,
                                {}});
}

// Entries carry request id 0 until framed() sets it, so one list can serve all watchers.
std::vector<ManageEvent> ExtensionSupervisor::listed() const
{
    std::vector<ManageEvent> entries;
    for (const auto& [identifier, extension] : installed_) {
        std::string state = extension->uninstalling ? "uninstalling after restart"
            : extension->pid                        ? "active"
                                                    : "active (not running)";
        entries.push_back(ManageEvent{0, ManageEventKind::entry, 0, identifier, extension->bundle.version, state});
    }
    for (const auto& [identifier, pending] : awaitingApproval_) {
        entries.push_back(ManageEvent{0, ManageEventKind::entry, 0, identifier, pending->bundle.version,
                                      "waiting for approval"});
    }
    return entries;
}

// Works on its own copy of the list, so each receiver gets its own request id. The closing event
// is added even to an empty list, which tells the receiver that nothing more follows.
std::vector<ManageEvent> ExtensionSupervisor::framed(uint32_t requestId, std::vector<ManageEvent> entries)
{
    for (auto& entry : entries)
        entry.requestId = requestId;
    entries.push_back(ManageEvent{requestId, ManageEventKind::listEnd, 0, {}, {}, {}});
    return entries;
}

void ExtensionSupervisor::list(uint32_t peerId, const ManageRequest& request)
{
    for (auto& event : framed(request.requestId, listed()))
        events_(peerId, std::move(event));
}

void ExtensionSupervisor::watch(uint32_t peerId, const ManageRequest& request)
{
    watchers_.insert({peerId, request.requestId});
    // A new watcher gets the list right away, since announce() would stay silent until something
    // changes.
    watched_(peerId, request.requestId, framed(request.requestId, listed()));
}

void ExtensionSupervisor::announce()
{
    auto entries = listed();
    const auto same = [](const ManageEvent& a, const ManageEvent& b) {
        // Entries from listed() are alike in their other fields, so these three decide whether
        // anything changed.
        return a.identifier == b.identifier && a.version == b.version && a.text == b.text;
    };
    // Given both ends of both lists, std::equal() also finds a difference in length.
    if (std::equal(entries.begin(), entries.end(), announced_.begin(), announced_.end(), same))
        return;
    announced_ = entries;
    for (const auto& [peerId, requestId] : watchers_)
        watched_(peerId, requestId, framed(requestId, entries));
}

} // namespace camera::service
