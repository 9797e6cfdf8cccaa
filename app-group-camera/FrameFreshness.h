#pragma once

#include <chrono>

namespace halvio {

// A frame file older than this shows the test picture instead.
inline constexpr std::chrono::duration<double> kMaxFrameAge { 2.0 };

// Fresh when modified at most 2.0 s before now. A modification date in the
// future (a clock set back, a writer on another clock) counts as fresh.
bool isFrameFresh(std::chrono::system_clock::time_point modified, std::chrono::system_clock::time_point now);

} // namespace halvio
