#pragma once

#include <string_view>

namespace halvio {

// Launch milestones for the launch-time measurement. With HALVIO_LAUNCH_TRACE=1
// each mark writes "halvio-launch <event> <wall-clock ns>" to standard error,
// on the clock a launching script can read too; otherwise marks do nothing.
namespace LaunchTrace {
void mark(std::string_view event);
// Marks `event` only the first time it is passed.
void markOnce(std::string_view event);
} // namespace LaunchTrace

} // namespace halvio
