#pragma once

#include <platform/log/Logger.h>

namespace halvio {

// The log of the required-update gate.
const platform::Logger &updateLog();

} // namespace halvio
