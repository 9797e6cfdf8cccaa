#pragma once

#include <platform/log/Logger.h>

namespace halvio {

// The log of frame delivery to both cameras.
const platform::Logger &framesLog();

} // namespace halvio
