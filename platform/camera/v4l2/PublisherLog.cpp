/*
 * Builds the logger on the first call and returns that same object afterwards.
 */
#include "platform/camera/v4l2/PublisherLog.h"

namespace camera::v4l2 {

const platform::Logger& publisherLog()
{
    static const platform::Logger logger("camera-v4l2", "Publisher");
    return logger;
}

} // namespace camera::v4l2
