/*
 * Hands out one shared logger, built on first use and reused.
 */
#include "platform/camera/pipewire/PublisherLog.h"

namespace camera::pipewire {

const platform::Logger& publisherLog()
{
    static const platform::Logger logger("camera-pipewire", "Publisher");
    return logger;
}

} // namespace camera::pipewire
