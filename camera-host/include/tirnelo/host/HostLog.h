// Tirnelo's log: subsystem "<camera bundle>", category "SystemExtension".
#pragma once

#include "platform/log/Logger.h"

namespace tirnelo {

const platform::Logger &systemExtensionLog();

} // namespace tirnelo
