#pragma once

#include "platform/log/Logger.h"

namespace platform::detail {

// Sends one record to the journal, or to stderr as "subsystem[category] level: message".
void writeLogRecord(const std::string &subsystem, const std::string &category, LogLevel level,
                    std::string_view message);

} // namespace platform::detail
