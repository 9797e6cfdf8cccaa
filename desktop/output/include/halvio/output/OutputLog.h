#pragma once

#include <platform/log/Logger.h>

namespace halvio {

// The log of the Output window and its capture.
const platform::Logger &outputLog();

} // namespace halvio
