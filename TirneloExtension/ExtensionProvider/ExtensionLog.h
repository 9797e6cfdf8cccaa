#pragma once

#include <string_view>

#include "platform/log/Logger.h"

namespace tirnelo {

// Every line of the extension: subsystem "<camera bundle>.Extension", category "Extension".
const platform::Logger &extensionLog();

// Logs message as a fault and ends the process: the camera cannot be
// published without it, and the camera service restarts the extension.
[[noreturn]] void fatalError(std::string_view message);

} // namespace tirnelo
