// ExtensionWatch: follows the camera service's extensions. The listener gets
// the list as soon as the service answers and again after every change; when
// the service cannot be reached or goes away it gets nothing, with the reason,
// and the watch connects again every second until the service is back.
//
// Runs a thread of its own; the listener is called through `invoker` (to hop
// onto the caller's queue), or on that thread without one. Destroying the
// watch stops it at once.
#pragma once

#include "platform/camera/client/ExtensionRequest.h"
#include "platform/media/UniqueFd.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace camera::activation {

struct WatchedExtension {
    std::string identifier;
    std::string version;
    std::string state; // "active", "active (not running)", "waiting for approval", "uninstalling after restart"

    friend bool operator==(const WatchedExtension&, const WatchedExtension&) = default;
};

class ExtensionWatch {
public:
    // `extensions` is empty when the service cannot be asked; `reason` says why.
    using Listener = std::function<void(const std::optional<std::vector<WatchedExtension>>& extensions,
                                        const std::string& reason)>;
    static constexpr std::chrono::seconds kReconnectInterval{1};

    ExtensionWatch(Listener listener, ExtensionRequest::Invoker invoker = {});
    ~ExtensionWatch();
    ExtensionWatch(const ExtensionWatch&) = delete;
    ExtensionWatch& operator=(const ExtensionWatch&) = delete;

private:
    void run();
    void report(std::optional<std::vector<WatchedExtension>> extensions, std::string reason);

    Listener listener_;
    ExtensionRequest::Invoker invoker_;
    media::UniqueFd stop_;
    std::thread thread_;
};

} // namespace camera::activation
