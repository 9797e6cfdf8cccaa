#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class LogLevel { Debug, Info, Default, Error, Fault };

// "debug", "info", "default", "error", "fault".
std::string_view logLevelName(LogLevel level);

// Writes plain lines to the system log under a subsystem and category. Messages are written as
// given: no format directives are interpreted. Debug lines are kept only when G_MESSAGES_DEBUG names
// the subsystem (or "all"). Safe from any thread.
class Logger {
public:
    Logger(std::string subsystem, std::string category);

    void debug(std::string_view message) const;
    void info(std::string_view message) const;
    // The default level.
    void notice(std::string_view message) const;
    void error(std::string_view message) const;
    void fault(std::string_view message) const;
    void log(LogLevel level, std::string_view message) const;

    const std::string &subsystem() const;
    const std::string &category() const;

private:
    std::string subsystem_;
    std::string category_;
};

} // namespace platform
