#pragma once

#include <chrono>

namespace halvio {

// A frame file older than this shows the test picture instead.
inline constexpr std::chrono::duration<double> kMaxFrameAge { 2.0 };

// The moment a frame is built, on both clocks: the wall clock, which the
// file's modification date is on, and the monotonic one, which cannot be set
// back.
struct FrameMoment {
    std::chrono::system_clock::time_point wall;
    std::chrono::steady_clock::time_point steady;

    static FrameMoment now();
};

// Fresh when the file was modified at most 2.0 s before now by the wall
// clock, and this camera first saw this version of it at most 2.0 s ago
// (seenFor, on the monotonic clock). The second age is there for dates in the
// future (a writer whose clock runs ahead, a clock set back): such a file is
// fresh for 2.0 s from the moment it was first seen and then ages like any
// other, so a writer with a skewed clock still works as long as it renews its
// file, and one that stops leaves the colour bars 2 s later.
bool isFrameFresh(std::chrono::system_clock::time_point modified, std::chrono::system_clock::time_point now,
                  std::chrono::steady_clock::duration seenFor);

} // namespace halvio
