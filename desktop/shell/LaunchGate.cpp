// The launch gate: overlay drawn, update check, then the alert or the first page and the activation.
#include "halvio/shell/LaunchGate.h"

#include "halvio/activation/HalvioCameraExtensionInstaller.h"
#include "halvio/activation/LaunchActivation.h"
#include "halvio/navigation/Uri.h"
#include "halvio/shell/LaunchTrace.h"
#include "halvio/update/RequiredUpdateCheck.h"

#include <platform/dispatch/Task.h>

namespace halvio {

std::shared_ptr<LaunchGate> LaunchGate::create(DesktopEnvironment environment, Outcomes outcomes)
{
    return std::shared_ptr<LaunchGate>(new LaunchGate(std::move(environment), std::move(outcomes)));
}

LaunchGate::LaunchGate(DesktopEnvironment environment, Outcomes outcomes)
    : environment_(std::move(environment))
    , outcomes_(std::move(outcomes))
{
}

LaunchGate::~LaunchGate() = default;

// The address is stored before the timer is set, because continueLaunching reads it once the gate
// has opened. The timer is the fallback for an overlay that is never reported as drawn.
void LaunchGate::arm(std::string webURL)
{
    webURL_ = std::move(webURL);
    environment_.mainQueue.asyncAfter(kOverlayDrawWait, platform::weakTask(weak_from_this(), [](LaunchGate &gate) {
                                          gate.open();
                                      }));
}

void LaunchGate::overlayDrawn()
{
    LaunchTrace::mark("overlay-drawn");
    // Queued and not called directly, so that the drawing callback can return before the update
    // check begins.
    environment_.mainQueue.async(platform::weakTask(weak_from_this(), [](LaunchGate &gate) { gate.open(); }));
}

void LaunchGate::open()
{
    // The timer and the overlay's report both end up here. Whichever comes first opens the gate,
    // and the other finds opened_ set and does nothing. Both arrive through the main queue, so a
    // plain flag is enough.
    if (opened_)
        return;
    opened_ = true;
    const WebsiteSettings websites = environment_.websiteSettings();
    RequiredUpdateCheckSettings settings;
    settings.localDevelopmentBuild = isLocalDevelopmentBuild(environment_.catalog, websites);
    settings.bootstrapURL = selectedBootstrapURL(environment_.catalog, websites);
    settings.platform = environment_.updatePlatform;
    settings.architecture = environment_.updateArchitecture;
    // The lambda holds its own copy of the bundle settings, so it does not depend on the gate
    // still being there. A missing version or build number becomes an empty string.
    settings.runningVersion = [bundle = environment_.bundle] {
        return RunningVersion{bundle.shortVersion.value_or(""), bundle.buildNumber.value_or("")};
    };
    checkForRequiredUpdate(settings, environment_.mainQueue,
                           platform::weakTask(weak_from_this(), [](LaunchGate &gate, std::optional<std::string> url) {
                               // An address here means that the update is required: the launch
                               // stops at the alert, with no page loaded and no extension
                               // activated.
                               if (url)
                                   gate.outcomes_.updateRequired(*url);
                               else
                                   gate.continueLaunching();
                           }));
}

void LaunchGate::continueLaunching()
{
    // Nothing to ask for the camera and microphone (hostSessionCaptureAccess
    // in desktop/media says why). Pages still get the browser's own
    // permission decision.
    environment_.mainQueue.async(platform::weakTask(weak_from_this(), [](LaunchGate &gate) {
        // An address that does not parse loads nothing, but the activation below goes ahead
        // regardless.
        if (parseUri(gate.webURL_)) {
            LaunchTrace::mark("main-page-requested");
            gate.outcomes_.loadFirstPage(gate.webURL_);
        }
    }));
    // Called at once, while the page load above still waits for its turn on the queue.
    activateCameraExtensionIfNeeded();
}

void LaunchGate::activateCameraExtensionIfNeeded()
{
    const std::string key = extensionActivationDefaultsKey(environment_.bundle.buildNumber);
    if (!shouldActivateAtLaunch(environment_.defaults, key))
        return;
    // Kept in a member because activation finishes later on another queue; a local object would be
    // gone when this function returns.
    extensionInstaller_ = std::make_shared<HalvioCameraExtensionInstaller>();
    // Runs on the installer's queue; the user defaults are safe from any thread.
    extensionInstaller_->onActivationFinished = [&defaults = environment_.defaults, key] { defaults.set(key, true); };
    // Started only after the callback is in place, since an activation that finished quickly would
    // otherwise leave the key unset.
    extensionInstaller_->activate();
}

} // namespace halvio
