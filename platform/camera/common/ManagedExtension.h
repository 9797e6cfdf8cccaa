// Extensions the service starts outlive a restart of the service: they keep
// running, reconnect, and the new service adopts them. One whose service does
// not come back ends by itself after a grace period, so no orphan lingers.
//
// The service marks the processes it starts with HALVIO_CAMERA_MANAGED=1;
// HALVIO_CAMERA_ORPHAN_GRACE_MS (inherited from the service) shortens the
// grace period, for tests.
#pragma once

#include <chrono>
#include <optional>

namespace camera {

inline constexpr const char* kManagedEnvironment = "HALVIO_CAMERA_MANAGED";
inline constexpr const char* kOrphanGraceEnvironment = "HALVIO_CAMERA_ORPHAN_GRACE_MS";
inline constexpr std::chrono::milliseconds kDefaultOrphanGrace{30'000};

// How long this process, if the service started it, waits for a service
// before ending; nothing for a process started any other way.
std::optional<std::chrono::milliseconds> managedOrphanGrace();

} // namespace camera
