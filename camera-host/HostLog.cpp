/*
 * Creates one logger on the first call and returns that same object afterwards.
 */
#include "tirnelo/host/HostLog.h"

#include "platform/settings/BuildSettings.h"

namespace tirnelo {

const platform::Logger &systemExtensionLog()
{
    static const platform::Logger logger(std::string(platform::build::cameraBundle), "SystemExtension");
    return logger;
}

} // namespace tirnelo
