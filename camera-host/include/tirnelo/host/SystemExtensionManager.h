// Installs (activates) and uninstalls (deactivates) the camera extension that
// Tirnelo carries, through the camera service's extension manager, and keeps
// the activation status that the menu shows.
//
// Main thread only: requests and the service's reports answer on the queue
// given at creation. The status starts at notInstalled; once following the
// service, it shows what the service says of the embedded extension at once
// and after every change (approved or removed elsewhere, say), and that the
// service is not running while it cannot be reached. Request answers set it
// as they arrive.
#pragma once

#include "ActivationStatus.h"
#include "platform/camera/client/ExtensionRequest.h"
#include "platform/camera/client/ExtensionWatch.h"
#include "platform/dispatch/Queue.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tirnelo {

class SystemExtensionManager : public camera::activation::RequestDelegate,
                               public std::enable_shared_from_this<SystemExtensionManager> {
public:
    using Observer = std::function<void(const ActivationStatus &)>;

    // `appBundle` holds SystemExtensions/; `mainQueue` is where the answers run.
    static std::shared_ptr<SystemExtensionManager> create(std::filesystem::path appBundle, platform::Queue &mainQueue);

    const ActivationStatus &status() const { return status_; }
    // Called after every change of the status.
    void observe(Observer observer);

    void activateExtension();
    void deactivateExtension();
    // Starts following the camera service's state of the embedded extension.
    void followService();
    // What the service reports: its extensions, or nothing when it cannot be reached.
    void serviceReported(const std::optional<std::vector<camera::activation::WatchedExtension>> &extensions);
    // The identifier named by the embedded extension's manifest, read afresh.
    std::optional<std::string> embeddedExtensionIdentifier() const;

    // Request answers.
    camera::activation::ReplacementAction actionForReplacingExtension(
        const camera::activation::ExtensionRequest &request, const camera::activation::ExtensionProperties &existing,
        const camera::activation::ExtensionProperties &replacement) override;
    void requestNeedsUserApproval(const camera::activation::ExtensionRequest &request) override;
    void requestDidFinish(const camera::activation::ExtensionRequest &request,
                          camera::activation::RequestResult result) override;
    void requestDidFail(const camera::activation::ExtensionRequest &request,
                        const camera::activation::RequestError &error) override;

private:
    SystemExtensionManager(std::filesystem::path appBundle, platform::Queue &mainQueue);
    camera::activation::ExtensionRequest::Invoker onMainQueue() const;
    void submit(std::shared_ptr<camera::activation::ExtensionRequest> request);
    void setStatus(ActivationStatus status);

    const std::filesystem::path appBundle_;
    platform::Queue &mainQueue_;
    ActivationStatus status_ = ActivationStatus::notInstalled();
    // The status the service's last report gave; a report changes the status only when it says something new.
    std::optional<ActivationStatus> reported_;
    // The shown failure is a request's connection to the service ending: it already names why the service is
    // gone, so the service's going does not replace it.
    bool showsLostService_ = false;
    // The request submitted last: one it replaced at the service ends canceled, which says nothing new.
    std::weak_ptr<const camera::activation::ExtensionRequest> latest_;
    std::vector<Observer> observers_;
    std::unique_ptr<camera::activation::ExtensionWatch> watch_;
};

} // namespace tirnelo
