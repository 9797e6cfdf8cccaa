/*
 * Creates one logger on first use and returns that same one to each caller.
 */
#include "halvio/update/UpdateLog.h"

#include <platform/settings/BuildSettings.h>

namespace halvio {

const platform::Logger &updateLog()
{
    static const platform::Logger logger(platform::build::suite(".desktop"), "Update");
    return logger;
}

} // namespace halvio
