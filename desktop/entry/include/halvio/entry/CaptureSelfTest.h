// The capture self-test: the media coordinator started, run for a while, stopped and its status printed.
#pragma once

#include <chrono>
#include <cstdio>

namespace halvio {

// Runs the test on a thread of its own while the calling thread waits for it; nothing in it needs the
// caller's thread or main loop. Failures go to `err` as "Capture test failed: …".
void runCaptureSelfTest(std::FILE *out, std::FILE *err, std::chrono::nanoseconds running = std::chrono::seconds(3));

} // namespace halvio
