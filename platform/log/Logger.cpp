/*
 * Gives each level a short method that forwards to log, which offers the record to live captures
 * and then to the writer. Captures come before the writer's filter on debug lines, so they also
 * hold debug records that are never written out.
 */
#include "platform/log/Logger.h"

#include "platform/log/LogCapture.h"
#include "platform/log/LogWriter.h"

namespace platform {

std::string_view logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return "debug";
    case LogLevel::Info:
        return "info";
    case LogLevel::Default:
        return "default";
    case LogLevel::Error:
        return "error";
    case LogLevel::Fault:
        return "fault";
    }
    // Reached only by a value outside the enumerators.
    return "default";
}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem))
    , category_(std::move(category))
{
}

void Logger::debug(std::string_view message) const
{
    log(LogLevel::Debug, message);
}

void Logger::info(std::string_view message) const
{
    log(LogLevel::Info, message);
}

void Logger::notice(std::string_view message) const
{
    log(LogLevel::Default, message);
}

void Logger::error(std::string_view message) const
{
    log(LogLevel::Error, message);
}

void Logger::fault(std::string_view message) const
{
    log(LogLevel::Fault, message);
}

void Logger::log(LogLevel level, std::string_view message) const
{
    // The check spares building a LogRecord, with its three string copies, when no capture exists.
    // A capture destroyed just after it does no harm, since publishing walks the list as it then
    // stands.
    if (detail::logCaptureActive())
        detail::publishToLogCaptures(LogRecord{subsystem_, category_, level, std::string(message)});
    detail::writeLogRecord(subsystem_, category_, level, message);
}

const std::string &Logger::subsystem() const
{
    return subsystem_;
}

const std::string &Logger::category() const
{
    return category_;
}

} // namespace platform
