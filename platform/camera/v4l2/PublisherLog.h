// The log of camera-v4l2: subsystem "camera-v4l2", category "Publisher".
#pragma once

#include "platform/log/Logger.h"

namespace camera::v4l2 {

const platform::Logger& publisherLog();

} // namespace camera::v4l2
