/*
 * Reads two environment variables to decide whether, and for how long, this process waits for an
 * absent service.
 */
#include "platform/camera/common/ManagedExtension.h"

#include <cstdlib>
#include <string>

namespace camera {

std::optional<std::chrono::milliseconds> managedOrphanGrace()
{
    const char* managed = std::getenv(kManagedEnvironment);
    if (!managed || std::string(managed) != "1")
        return std::nullopt;
    const char* grace = std::getenv(kOrphanGraceEnvironment);
    if (!grace || !*grace)
        return kDefaultOrphanGrace;
    char* end = nullptr;
    long long milliseconds = std::strtoll(grace, &end, 10);
    // Text such as "10s", "0" or "-5" gives the default; "2500" gives 2500 ms.
    if (*end != '\0' || milliseconds <= 0)
        return kDefaultOrphanGrace;
    return std::chrono::milliseconds(milliseconds);
}

} // namespace camera
