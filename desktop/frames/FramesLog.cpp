/*
 * Builds one shared logger on the first call, even when threads race.
 */
#include "FramesLog.h"

#include <platform/settings/BuildSettings.h>

namespace halvio {

const platform::Logger &framesLog()
{
    static const platform::Logger logger(platform::build::suite(".desktop"), "Frames");
    return logger;
}

} // namespace halvio
