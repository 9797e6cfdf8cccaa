/*
 * Writes timestamped launch events to stderr when HALVIO_LAUNCH_TRACE is exactly "1"; markOnce
 * drops names it has already seen and passes the rest to mark.
 */
#include "halvio/shell/LaunchTrace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace halvio::LaunchTrace {

namespace {

bool enabled()
{
    // The environment is read on the first call only; changing the variable later in the process
    // has no effect.
    static const bool on = [] {
        const char *value = std::getenv("HALVIO_LAUNCH_TRACE");
        return value && std::string(value) == "1";
    }();
    return on;
}

} // namespace

void mark(std::string_view event)
{
    if (!enabled())
        return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The precision bounds the read, since a string_view need not end in a null.
    std::fprintf(stderr, "halvio-launch %.*s %lld\n", int(event.size()), event.data(),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    std::fflush(stderr);
}

void markOnce(std::string_view event)
{
    static std::set<std::string, std::less<>> marked;
    if (!enabled() || marked.contains(event))
        return;
    marked.emplace(event);
    mark(event);
}

} // namespace halvio::LaunchTrace
