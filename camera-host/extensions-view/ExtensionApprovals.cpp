/*
 * Puts the window's questions to the camera service, one connection and one request per call.
 * openAndSend() sets up the exchange, and the caller then reads events until one settles it:
 * listExtensions() gathers entries up to the end marker, while approving and removing wait for
 * finished or failed. Failures come back as an empty or false result with the reason in error.
 */
#include "camera-extensions/ExtensionApprovals.h"

#include "platform/camera/client/ManagerChannel.h"

#include <algorithm>

namespace camera::approval {

using namespace camera::protocol;

// "active" must match in full, so "active (not running)" falls through to failed, as does any text
// not known here. Uninstalling is matched by its beginning, whatever follows it.
ExtensionState stateFromServiceText(const std::string &text)
{
    if (text == "waiting for approval")
        return ExtensionState::waitingForApproval;
    if (text == "active")
        return ExtensionState::active;
    if (text.starts_with("uninstalling"))
        return ExtensionState::uninstalling;
    return ExtensionState::failed;
}

const char *stateLabel(ExtensionState state)
{
    switch (state) {
    case ExtensionState::waitingForApproval:
        return "Waiting for approval";
    case ExtensionState::active:
        return "Active";
    case ExtensionState::failed:
        return "Failed: not running";
    case ExtensionState::uninstalling:
        return "Removed when the camera service restarts";
    }
    // Reached only by a value outside the enumeration; with no default label, compilers can warn
    // when a new state lacks a text.
    return "";
}

namespace {

std::optional<activation::ManagerChannel> openAndSend(ManageAction action, const std::string &identifier,
                                                      std::string &error, int cancel)
{
    auto channel = activation::ManagerChannel::open(error, cancel);
    if (!channel)
        return std::nullopt;
    ManageRequest request;
    // The channel is new and carries this single request, so a fixed number cannot clash with
    // another.
    request.requestId = 1;
    request.action = action;
    request.identifier = identifier;
    if (!channel->send(request)) {
        error = "the camera service closed the connection";
        return std::nullopt;
    }
    return channel;
}

// Waits for the request's outcome; true when it finished.
bool outcome(activation::ManagerChannel &channel, std::string &error, int cancel)
{
    // Events of other kinds are passed over, and each wait gets the full time limit again, so the
    // whole call can last longer than one limit. When next() yields nothing, the channel has the
    // reason.
    while (auto event = channel.next(cancel, kAnswerTimeLimit)) {
        if (event->kind == ManageEventKind::finished)
            return true;
        if (event->kind == ManageEventKind::failed) {
            error = event->text;
            return false;
        }
    }
    error = channel.error();
    return false;
}

std::optional<ExtensionState> listedState(const std::string &identifier, int cancel)
{
    std::string ignored;
    auto entries = listExtensions(ignored, cancel);
    if (!entries)
        return std::nullopt;
    for (const ExtensionEntry &entry : *entries) {
        if (entry.identifier == identifier)
            return entry.state;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::vector<ExtensionEntry>> listExtensions(std::string &error, int cancel)
{
    auto channel = openAndSend(ManageAction::list, {}, error, cancel);
    if (!channel)
        return std::nullopt;
    // Handed over only at the end marker; if the exchange breaks off midway, the entries so far
    // are dropped, so a partial list is not mistaken for the whole.
    std::vector<ExtensionEntry> entries;
    while (auto event = channel->next(cancel, kAnswerTimeLimit)) {
        if (event->kind == ManageEventKind::entry)
            entries.push_back({event->identifier, event->version, stateFromServiceText(event->text)});
        else if (event->kind == ManageEventKind::listEnd)
            return entries;
        else if (event->kind == ManageEventKind::failed) {
            error = event->text;
            return std::nullopt;
        }
    }
    error = channel->error();
    return std::nullopt;
}

bool approveExtension(const std::string &identifier, std::string &error, int cancel)
{
    auto channel = openAndSend(ManageAction::approve, identifier, error, cancel);
    // If the channel did not open, openAndSend() has already filled in error and outcome() is not
    // run.
    return channel && outcome(*channel, error, cancel);
}

bool removeExtension(const std::string &identifier, std::string &error, int cancel)
{
    // Must be read before the deactivation is sent, which may withdraw the very entry in question.
    // An identifier that is not listed compares unequal and counts as not waiting.
    const bool waiting = listedState(identifier, cancel) == ExtensionState::waitingForApproval;
    auto channel = openAndSend(ManageAction::deactivate, identifier, error, cancel);
    if (!channel)
        return false;
    if (outcome(*channel, error, cancel))
        return true;
    // A deactivation withdraws an activation waiting for approval, and then
    // reports that nothing was installed: the entry is gone all the same.
    return waiting && !listedState(identifier, cancel);
}

} // namespace camera::approval
