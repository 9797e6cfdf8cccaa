/*
 * Runs the default GLib main context until a condition holds or time runs out, so tests can wait
 * while callbacks are still dispatched.
 */
#include "halvio/testing/MainLoop.h"

#include <glib.h>

namespace halvio::testing {

bool spinUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A steady wake-up so that the blocking iteration re-checks the condition.
    const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // Checked before iterating, so a condition that already holds succeeds even with a zero
    // timeout.
    bool satisfied = condition();
    while (!satisfied && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, true);
        satisfied = condition();
    }
    g_source_remove(tick);
    return satisfied;
}

void spinFor(std::chrono::milliseconds duration)
{
    spinUntil([] { return false; }, duration);
}

} // namespace halvio::testing
