#pragma once

#include <platform/log/Logger.h>

namespace halvio {

// The log of the main view's navigation and connection recovery.
const platform::Logger &navigationLog();

} // namespace halvio
