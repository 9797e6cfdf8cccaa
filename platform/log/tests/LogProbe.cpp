// Logs one line at each level, as a child process whose stderr a test reads.
#include "platform/log/Logger.h"

int main()
{
    const platform::Logger logger("com.example.probe", "Probe");
    logger.debug("debug line");
    logger.info("info line");
    logger.notice("Active format -> %{public}s");
    logger.error("Sink consume error: %s %d 100%");
    logger.fault("fault line");
    return 0;
}
