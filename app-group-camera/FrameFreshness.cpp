#include "app-group-camera/FrameFreshness.h"

namespace halvio {

bool isFrameFresh(std::chrono::system_clock::time_point modified, std::chrono::system_clock::time_point now)
{
    const std::chrono::duration<double> age = now - modified;
    return age <= kMaxFrameAge;
}

} // namespace halvio
