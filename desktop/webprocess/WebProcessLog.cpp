/*
 * Keeps one logger per process, created on the first call.
 */
#include "WebProcessLog.h"

#include <platform/settings/BuildSettings.h>

namespace halvio {

const platform::Logger &webProcessLog()
{
    static const platform::Logger logger(platform::build::suite(".desktop"), "WebProcess");
    return logger;
}

} // namespace halvio
