#pragma once

#include "platform/log/Logger.h"

namespace camera::pipewire {

// The log of camera-pipewire: subsystem "camera-pipewire", category "Publisher".
const platform::Logger& publisherLog();

} // namespace camera::pipewire
