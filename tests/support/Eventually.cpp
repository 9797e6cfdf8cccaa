/*
 * Polls a condition every 10 ms against a steady-clock deadline, checking at least once even with
 * a zero timeout.
 */
#include "tests/support/Eventually.h"

#include <thread>

namespace testsupport {

bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    constexpr auto kPollInterval = std::chrono::milliseconds(10);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // The condition may have come true since the last check, so it gets a final look.
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

} // namespace testsupport
