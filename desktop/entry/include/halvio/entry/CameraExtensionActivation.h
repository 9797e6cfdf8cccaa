// The "--activate-camera-extension" mode: one activation request of Halvio Camera and a wait for its answers.
#pragma once

#include <chrono>
#include <cstdio>

namespace halvio {

// Submits the request, says so on `out`, and runs the main loop for `wait` so that the installer's answers,
// printed from its own queue, can arrive. Answers after that are not waited for.
void runCameraExtensionActivation(std::FILE *out, std::chrono::milliseconds wait = std::chrono::seconds(8));

} // namespace halvio
