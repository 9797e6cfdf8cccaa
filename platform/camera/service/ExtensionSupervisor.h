// Installed extensions: activation and deactivation requests, approval, the
// record of what is active, and the extension processes themselves, which
// are started when the service starts and restarted (with back-off) when
// they exit unexpectedly.
//
// Installed copies live in <state>/extensions/<identifier>.systemextension;
// <state>/extensions.json records them. Only a plain file name from a
// validated manifest is ever executed, from inside the installed copy.
//
// Managers that watch (ManageAction::watch) get the list at once and again
// whenever what it says changes: an extension installed, approved, waiting,
// started, stopped or removed. Only the newest list matters to a watcher, so
// each goes out whole through its own sink, which may drop an older one that
// has not left yet.
//
// The processes outlive the service: a service that stops or dies leaves
// them running, and the next one adopts each that is still there (recorded
// in <runtime>/extensions/<identifier>.pid with its start time, so a reused
// pid is never mistaken for it) instead of starting a second copy.
#pragma once

#include "platform/camera/protocol/Messages.h"
#include "platform/camera/service/ExtensionBundle.h"

#include <glib.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace camera::service {

class ExtensionSupervisor {
public:
    using EventSink = std::function<void(uint32_t peerId, protocol::ManageEvent event)>;
    // A watcher's list: its entries, then the end of the list.
    using ListSink = std::function<void(uint32_t peerId, uint32_t requestId, std::vector<protocol::ManageEvent> list)>;
    using InUse = std::function<bool(pid_t pid)>;

    ExtensionSupervisor(std::string stateDirectory, std::string runtimeDirectory, bool autoApprove, EventSink events,
                        ListSink watched, InUse inUse);
    // Leaves the extension processes running for the next service.
    ~ExtensionSupervisor();

    // Removes extensions left waiting to uninstall, adopts those still
    // running from an earlier service and starts the others.
    void startActivated();
    void handle(uint32_t peerId, const protocol::ManageRequest& request);
    // An extension process greeted the service.
    void extensionConnected(pid_t pid);
    // A manager connection ended: it watches no more and decides nothing.
    void peerGone(uint32_t peerId);

private:
    struct Installed;
    struct PendingActivation;

    void activate(uint32_t peerId, const protocol::ManageRequest& request);
    void continueActivation(std::unique_ptr<PendingActivation> pending);
    void install(PendingActivation& pending);
    void deactivate(uint32_t peerId, const protocol::ManageRequest& request);
    void approve(uint32_t peerId, const protocol::ManageRequest& request);
    void decideReplacement(uint32_t peerId, const protocol::ManageRequest& request);
    void list(uint32_t peerId, const protocol::ManageRequest& request);
    void watch(uint32_t peerId, const protocol::ManageRequest& request);
    // The list as managers see it: every installed extension, then those waiting for approval.
    std::vector<protocol::ManageEvent> listed() const;
    // Entries and the end of the list, each answering `requestId`.
    static std::vector<protocol::ManageEvent> framed(uint32_t requestId, std::vector<protocol::ManageEvent> entries);
    // Sends the list to every watcher when it differs from what they last got.
    void announce();
    void fail(uint32_t peerId, uint32_t requestId, int32_t code, const std::string& identifier,
              const std::string& description);

    void launch(Installed& extension);
    bool adopt(Installed& extension);
    void terminate(Installed& extension, bool wait);
    void exited(Installed& extension, const std::string& how);
    static void onChildExit(GPid pid, gint status, gpointer self);
    void childExited(GPid pid, int status);
    static gboolean onAdoptedExit(gint fd, GIOCondition condition, gpointer data);
    static gboolean onAdoptionDeadline(gpointer data);
    static gboolean onRestartTimer(gpointer data);

    std::string pidRecordPath(const std::string& identifier) const;
    void writePidRecord(const Installed& extension);
    void removePidRecord(const Installed& extension);

    bool loadRecords();
    bool saveRecords(std::string* error = nullptr);
    std::string installPath(const std::string& identifier) const;

    const std::string stateDirectory_;
    const std::string runtimeDirectory_;
    const bool autoApprove_;
    EventSink events_;
    ListSink watched_;
    InUse inUse_;
    std::map<std::string, std::unique_ptr<Installed>> installed_;
    std::map<std::string, std::unique_ptr<PendingActivation>> awaitingApproval_;
    std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<PendingActivation>> awaitingDecision_;
    std::set<std::pair<uint32_t, uint32_t>> watchers_; // peer, request id
    std::vector<protocol::ManageEvent> announced_;
};

} // namespace camera::service
