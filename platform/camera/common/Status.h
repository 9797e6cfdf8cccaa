// Status codes of the camera service's object interface, four-character codes
// in the usual hardware-status style; noError is zero.
#pragma once

#include "platform/media/FourCC.h"

#include <cstdint>

namespace camera {

enum class Status : int32_t {
    noError = 0,
    notRunning = static_cast<int32_t>(media::fourCC("stop")),
    unspecified = static_cast<int32_t>(media::fourCC("what")),
    unknownProperty = static_cast<int32_t>(media::fourCC("who?")),
    badPropertySize = static_cast<int32_t>(media::fourCC("!siz")),
    illegalOperation = static_cast<int32_t>(media::fourCC("nope")),
    badObject = static_cast<int32_t>(media::fourCC("!obj")),
    badDevice = static_cast<int32_t>(media::fourCC("!dev")),
    badStream = static_cast<int32_t>(media::fourCC("!str")),
};

const char* statusText(Status status);
// Any value received from elsewhere maps onto a known code.
Status statusFromWire(int32_t value);

} // namespace camera
