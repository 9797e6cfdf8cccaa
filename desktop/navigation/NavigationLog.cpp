/*
 * Hands out one shared logger for navigation, created at the first call and kept.
 */
#include "halvio/navigation/NavigationLog.h"

#include <platform/settings/BuildSettings.h>

namespace halvio {

const platform::Logger &navigationLog()
{
    static const platform::Logger logger(platform::build::suite(".desktop"), "Navigation");
    return logger;
}

} // namespace halvio
