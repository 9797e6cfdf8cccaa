// The freshness rule of the frame file.
#include "app-group-camera/FrameFreshness.h"

namespace halvio {

FrameMoment FrameMoment::now()
{
    return { std::chrono::system_clock::now(), std::chrono::steady_clock::now() };
}

bool isFrameFresh(std::chrono::system_clock::time_point modified, std::chrono::system_clock::time_point now,
                  std::chrono::steady_clock::duration seenFor)
{
    const std::chrono::duration<double> age = now - modified;
    const std::chrono::duration<double> seen = seenFor;
    // Both limits are inclusive. A file dated an hour ahead has an age of -3600 s and passes the
    // first test, so only seen can make it stale.
    return age <= kMaxFrameAge && seen <= kMaxFrameAge;
}

} // namespace halvio
