// The launch gate: once the loading overlay is on screen (or after 1 s), the required-update check, then
// the update alert or the first page load, then the camera extension's activation.
#pragma once

#include "halvio/shell/DesktopEnvironment.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace halvio {

class HalvioCameraExtensionInstaller;

// Nothing touches the network before the overlay has been drawn, and no page
// is requested before the update check has answered. Opens once. Queued work
// holds the gate weakly.
//
// Bound to the main thread, except the installer's completion (see
// activateCameraExtensionIfNeeded).
class LaunchGate : public std::enable_shared_from_this<LaunchGate> {
public:
    // A window that is never drawn must not hold launch up for longer than this.
    static constexpr std::chrono::seconds kOverlayDrawWait{1};

    // What the gate leads to.
    struct Outcomes {
        // This build must be replaced: the alert, which ends the application.
        std::function<void(const std::string &downloadURL)> updateRequired;
        // The first page load, queued on the main thread.
        std::function<void(const std::string &webURL)> loadFirstPage;
    };

    static std::shared_ptr<LaunchGate> create(DesktopEnvironment environment, Outcomes outcomes);
    ~LaunchGate();
    LaunchGate(const LaunchGate &) = delete;
    LaunchGate &operator=(const LaunchGate &) = delete;

    // Arms the gate with `webURL`, the bootstrap address read at launch: it
    // opens at overlayDrawn(), or kOverlayDrawWait from now.
    void arm(std::string webURL);
    void overlayDrawn();

private:
    LaunchGate(DesktopEnvironment environment, Outcomes outcomes);

    void open();
    void continueLaunching();
    void activateCameraExtensionIfNeeded();

    const DesktopEnvironment environment_;
    const Outcomes outcomes_;
    std::string webURL_;
    bool opened_ = false;
    std::shared_ptr<HalvioCameraExtensionInstaller> extensionInstaller_;
};

} // namespace halvio
