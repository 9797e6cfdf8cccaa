#pragma once

#include <chrono>
#include <functional>

namespace halvio::testing {

// Runs the default GLib main context until `condition` holds or `timeout`
// passes; returns the condition's last value. Safe inside a nested loop.
bool spinUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout);

// Runs the default main context for `duration`.
void spinFor(std::chrono::milliseconds duration);

} // namespace halvio::testing
