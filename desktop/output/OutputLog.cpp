/*
 * Builds one logger on the first call and returns that same object afterwards.
 */
#include "halvio/output/OutputLog.h"

#include <platform/settings/BuildSettings.h>

namespace halvio {

const platform::Logger &outputLog()
{
    static const platform::Logger logger(platform::build::suite(".desktop"), "OutputCapture");
    return logger;
}

} // namespace halvio
