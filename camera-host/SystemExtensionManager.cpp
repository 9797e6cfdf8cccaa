/*
 * Drives the installation and removal of the camera extension carried in the app bundle and turns
 * what comes back into one status for the observers. News arrives by two paths: answers to
 * submitted requests, through the delegate methods, and reports from the watch on the service.
 * Both are delivered on the main queue and end in setStatus(). No lock guards the members, so
 * calls from outside belong on that queue too.
 */
#include "tirnelo/host/SystemExtensionManager.h"

#include "tirnelo/host/AppBundle.h"
#include "tirnelo/host/HostLog.h"

namespace tirnelo {

using namespace camera::activation;

// Shared ownership is required: weak_from_this() gives an empty pointer on an object that no
// shared_ptr owns, and then neither request answers nor service reports would reach the manager.
std::shared_ptr<SystemExtensionManager> SystemExtensionManager::create(std::filesystem::path appBundle,
                                                                       platform::Queue &mainQueue)
{
    return std::shared_ptr<SystemExtensionManager>(new SystemExtensionManager(std::move(appBundle), mainQueue));
}

SystemExtensionManager::SystemExtensionManager(std::filesystem::path appBundle, platform::Queue &mainQueue)
    : appBundle_(std::move(appBundle)), mainQueue_(mainQueue)
{
}

// The observer is not called with the present status here; it first hears of the next setStatus().
void SystemExtensionManager::observe(Observer observer)
{
    observers_.push_back(std::move(observer));
}

std::optional<std::string> SystemExtensionManager::embeddedExtensionIdentifier() const
{
    std::optional<EmbeddedExtension> embedded = findEmbeddedExtension(appBundle_);
    if (!embedded)
        return std::nullopt;
    return embedded->identifier;
}

void SystemExtensionManager::activateExtension()
{
    std::optional<EmbeddedExtension> embedded = findEmbeddedExtension(appBundle_);
    if (!embedded) {
        setStatus(ActivationStatus::failed("Embedded extension not found"));
        systemExtensionLog().error("Embedded system extension not found in app bundle");
        return;
    }
    // Set before the request goes out, so that this interim status cannot overwrite an answer.
    setStatus(ActivationStatus::activating());
    submit(ExtensionRequest::activation(embedded->identifier, embedded->path.string(), onMainQueue()));
}

// Leaves the status alone until the request is answered; without an embedded extension there is no
// identifier to name, and nothing is sent.
void SystemExtensionManager::deactivateExtension()
{
    std::optional<std::string> identifier = embeddedExtensionIdentifier();
    if (!identifier)
        return;
    submit(ExtensionRequest::deactivation(*identifier, onMainQueue()));
}

void SystemExtensionManager::followService()
{
    // The watch belongs to this manager, so a shared pointer in its callback would form a cycle
    // and keep both alive.
    std::weak_ptr<SystemExtensionManager> self = weak_from_this();
    watch_ = std::make_unique<ExtensionWatch>(
        [self](const std::optional<std::vector<WatchedExtension>> &extensions, const std::string &) {
            if (auto manager = self.lock())
                manager->serviceReported(extensions);
        },
        onMainQueue());
}

// No list at all means the service could not be asked, while a list without our identifier means
// the extension is not installed. Entries of other extensions are passed over.
void SystemExtensionManager::serviceReported(const std::optional<std::vector<WatchedExtension>> &extensions)
{
    ActivationStatus status = ActivationStatus::serviceUnavailable();
    if (extensions) {
        status = ActivationStatus::notInstalled();
        const std::optional<std::string> identifier = embeddedExtensionIdentifier();
        for (const WatchedExtension &extension : *extensions) {
            if (!identifier || extension.identifier != *identifier)
                continue;
            if (extension.state == "active")
                status = ActivationStatus::active();
            else if (extension.state == "active (not running)")
                status = ActivationStatus::failed("installed but not running");
            else // waiting for approval, or removed when the service next starts (as a request that completes
                 // after a restart shows it)
                status = ActivationStatus::needsApproval();
        }
    }
    // The comparison is with the previous report, not with the status shown. After "active" is
    // reported and a request then fails, a second "active" report leaves the failure message
    // standing.
    if (reported_ == status)
        return;
    reported_ = status;
    // A request that failed for want of the service has already put its own error text on show,
    // and the general status would replace it. The report is still remembered above, so the
    // service's return counts as a change and is shown.
    if (status.kind() == ActivationStatus::Kind::serviceUnavailable && showsLostService_)
        return;
    setStatus(std::move(status));
}

ExtensionRequest::Invoker SystemExtensionManager::onMainQueue() const
{
    // The queue outlives every request; this manager need not.
    return [&queue = mainQueue_](std::function<void()> call) { queue.async(std::move(call)); };
}

void SystemExtensionManager::submit(std::shared_ptr<ExtensionRequest> request)
{
    // The request holds this manager weakly: an answer that arrives after it
    // is gone finds no delegate and does nothing.
    request->setDelegate(weak_from_this());
    // Recorded before submission, so that if this request displaces an earlier one, the
    // cancellation of the earlier one already finds a newer request here.
    latest_ = request;
    ExtensionManager::shared().submitRequest(request);
}

ReplacementAction SystemExtensionManager::actionForReplacingExtension(const ExtensionRequest &,
                                                                      const ExtensionProperties &,
                                                                      const ExtensionProperties &)
{
    // The copy Tirnelo carries always wins, whatever the versions.
    return ReplacementAction::replace;
}

void SystemExtensionManager::requestNeedsUserApproval(const ExtensionRequest &)
{
    setStatus(ActivationStatus::needsApproval());
}

void SystemExtensionManager::requestDidFinish(const ExtensionRequest &request, RequestResult result)
{
    // Tested before the kind of request, so a removal that waits for a restart is not shown as
    // "not installed" too early.
    if (result == RequestResult::willCompleteAfterReboot) {
        setStatus(ActivationStatus::needsApproval());
        return;
    }
    // A completed deactivation means the camera is gone: "Not installed",
    // not "Active", which only a completed activation shows.
    setStatus(request.kind() == RequestKind::deactivation ? ActivationStatus::notInstalled()
                                                          : ActivationStatus::active());
}

void SystemExtensionManager::requestDidFail(const ExtensionRequest &request, const RequestError &error)
{
    systemExtensionLog().error("System extension request failed: " + error.localizedDescription());
    // An earlier request that the service dropped for a later one (Install chosen again while waiting for
    // approval): the later one answers for both.
    const auto latest = latest_.lock();
    if (error.code == RequestErrorCode::requestCanceled && latest && latest.get() != &request)
        return;
    setStatus(ActivationStatus::failed(error.localizedDescription()));
    // Must follow setStatus(), which clears this flag; in the other order serviceReported() would
    // never see it set.
    showsLostService_ = error.code == RequestErrorCode::serviceUnavailable;
}

// Observers run inside this call, in the order they were added. Any new status ends the special
// case of a lost service, hence the flag is cleared first.
void SystemExtensionManager::setStatus(ActivationStatus status)
{
    showsLostService_ = false;
    status_ = std::move(status);
    for (const Observer &observer : observers_)
        observer(status_);
}

} // namespace tirnelo
