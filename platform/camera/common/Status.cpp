/*
 * Gives status codes their texts and narrows raw numbers to the codes the enum declares.
 */
#include "platform/camera/common/Status.h"

namespace camera {

const char* statusText(Status status)
{
    switch (status) {
    case Status::noError:
        return "no error";
    case Status::notRunning:
        return "camera service is not running";
    case Status::unspecified:
        return "unspecified error";
    case Status::unknownProperty:
        return "unknown property";
    case Status::badPropertySize:
        return "bad property size";
    case Status::illegalOperation:
        return "illegal operation";
    case Status::badObject:
        return "bad object";
    case Status::badDevice:
        return "bad device";
    case Status::badStream:
        return "bad stream";
    }
    // Reached for a value outside the enum's names, which a cast from a raw number can produce.
    return "unknown status";
}

Status statusFromWire(int32_t value)
{
    // The cast is valid for any int32_t, the enum's underlying type; the cases decide whether the
    // code is known. A received 5 matches none and becomes unspecified.
    switch (static_cast<Status>(value)) {
    case Status::noError:
    case Status::notRunning:
    case Status::unspecified:
    case Status::unknownProperty:
    case Status::badPropertySize:
    case Status::illegalOperation:
    case Status::badObject:
    case Status::badDevice:
    case Status::badStream:
        return static_cast<Status>(value);
    }
    return Status::unspecified;
}

} // namespace camera
