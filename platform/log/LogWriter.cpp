#include "platform/log/LogWriter.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace platform::detail {

namespace {

enum class Sink { Journal, Stderr };

// Chosen once per process. HALVIO_LOG=stderr (or =journal) overrides; otherwise the journal is used
// when it runs and nobody is watching stderr on a terminal.
Sink chooseSink()
{
    const char *forced = g_getenv("HALVIO_LOG");
    if (forced && std::strcmp(forced, "stderr") == 0)
        return Sink::Stderr;
    if (forced && std::strcmp(forced, "journal") == 0)
        return Sink::Journal;
    if (isatty(STDERR_FILENO))
        return Sink::Stderr;
    return g_file_test("/run/systemd/journal/socket", G_FILE_TEST_EXISTS) ? Sink::Journal : Sink::Stderr;
}

Sink sink()
{
    static const Sink chosen = chooseSink();
    return chosen;
}

// syslog priorities, as journald expects them.
const char *priority(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return "7";
    case LogLevel::Info:
        return "6";
    case LogLevel::Default:
        return "5";
    case LogLevel::Error:
        return "3";
    case LogLevel::Fault:
        return "2";
    }
    return "5";
}

GLogLevelFlags glibLevel(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return G_LOG_LEVEL_DEBUG;
    case LogLevel::Info:
        return G_LOG_LEVEL_INFO;
    case LogLevel::Default:
        return G_LOG_LEVEL_MESSAGE;
    case LogLevel::Error:
        return G_LOG_LEVEL_WARNING;
    case LogLevel::Fault:
        return G_LOG_LEVEL_CRITICAL;
    }
    return G_LOG_LEVEL_MESSAGE;
}

void writeToStderr(const std::string &subsystem, const std::string &category, LogLevel level,
                   std::string_view message)
{
    std::string line;
    line.reserve(subsystem.size() + category.size() + message.size() + 16);
    line.append(subsystem).append("[").append(category).append("] ");
    line.append(logLevelName(level)).append(": ").append(message).append("\n");

    // One write per line where possible, so lines from several threads do not interleave.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const char *data = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= size_t(written);
    }
}

bool writeToJournal(const std::string &subsystem, const std::string &category, LogLevel level,
                    std::string_view message)
{
    const char *identifier = g_get_prgname() ? g_get_prgname() : program_invocation_short_name;
    // The writers are called directly, not through g_log_structured(), so that a level never becomes
    // fatal (G_DEBUG=fatal-warnings) and the process-wide GLib writer stays the application's.
    const GLogField fields[] = {
        {"MESSAGE", message.data(), gssize(message.size())},
        {"PRIORITY", priority(level), -1},
        {"GLIB_DOMAIN", subsystem.c_str(), -1},
        {"SUBSYSTEM", subsystem.c_str(), -1},
        {"CATEGORY", category.c_str(), -1},
        {"SYSLOG_IDENTIFIER", identifier, -1},
    };
    return g_log_writer_journald(glibLevel(level), fields, G_N_ELEMENTS(fields), nullptr) == G_LOG_WRITER_HANDLED;
}

} // namespace

void writeLogRecord(const std::string &subsystem, const std::string &category, LogLevel level,
                    std::string_view message)
{
    if (level == LogLevel::Debug && g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, subsystem.c_str()))
        return;
    if (sink() == Sink::Journal && writeToJournal(subsystem, category, level, message))
        return;
    writeToStderr(subsystem, category, level, message);
}

} // namespace platform::detail
