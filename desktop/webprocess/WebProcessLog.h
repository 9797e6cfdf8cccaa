#pragma once

#include <platform/log/Logger.h>

namespace halvio {

// The log of the browser view's web process extension, in the UI process and
// in the web processes.
const platform::Logger &webProcessLog();

} // namespace halvio
