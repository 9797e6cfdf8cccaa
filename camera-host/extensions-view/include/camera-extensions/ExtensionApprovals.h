// What the approval window asks of the camera service's extension manager:
// the installed extensions and those waiting for approval, approving one,
// and removing (deactivating) one. Each call opens its own connection and
// blocks until the service answers, for at most kAnswerTimeLimit per answer
// (a service that greets and then says nothing is an error, not a hang), or
// until `cancel` (an eventfd, or -1) becomes readable; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace camera::approval {

enum class ExtensionState {
    waitingForApproval,
    active,
    failed,       // installed, but its process is not running (it keeps failing to start or crashed)
    uninstalling, // goes when the service next starts
};

struct ExtensionEntry {
    std::string identifier;
    std::string version;
    ExtensionState state = ExtensionState::active;

    friend bool operator==(const ExtensionEntry &, const ExtensionEntry &) = default;
};

// How long the service may take over any one answer.
inline constexpr std::chrono::seconds kAnswerTimeLimit{5};

// The service's state text ("waiting for approval", "active", ...) as a state.
ExtensionState stateFromServiceText(const std::string &text);
// What the window shows for a state.
const char *stateLabel(ExtensionState state);

// Installed extensions in identifier order, then those waiting for approval;
// nothing (with the reason) when the service cannot be asked.
std::optional<std::vector<ExtensionEntry>> listExtensions(std::string &error, int cancel = -1);
// Lets the activation of `identifier` that waits for approval go ahead: the
// service installs and starts it.
bool approveExtension(const std::string &identifier, std::string &error, int cancel = -1);
// Stops and uninstalls `identifier`, or withdraws its activation when it
// still waits for approval.
bool removeExtension(const std::string &identifier, std::string &error, int cancel = -1);

} // namespace camera::approval
