#include "TirneloExtension/ExtensionProvider/ExtensionLog.h"

#include <cstdlib>

#include "platform/settings/BuildSettings.h"

namespace tirnelo {

const platform::Logger &extensionLog()
{
    static const platform::Logger logger(platform::build::cameraBundleId(".Extension"), "Extension");
    return logger;
}

void fatalError(std::string_view message)
{
    extensionLog().fault(message);
    // Other threads are still running: skip static destructors.
    std::_Exit(EXIT_FAILURE);
}

} // namespace tirnelo
