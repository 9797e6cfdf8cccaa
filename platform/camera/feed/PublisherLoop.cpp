/*
 * Turns stop signals into an ordinary return: they stay blocked and are collected between rounds,
 * so no handler runs and a round is not cut short by them.
 */
#include "platform/camera/feed/PublisherLoop.h"

#include <csignal>
#include <ctime>

namespace camera::feed {

namespace {

sigset_t stopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

} // namespace

void blockStopSignals()
{
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void runRounds(const std::function<std::chrono::milliseconds()>& round)
{
    const sigset_t signals = stopSignals();
    for (;;) {
        const auto wait = round();
        // 1500 ms becomes 1 s and 500,000,000 ns.
        const timespec timeout {static_cast<time_t>(wait.count() / 1000),
                                static_cast<long>(wait.count() % 1000) * 1'000'000};
        // A signal that came during the round is pending and ends this wait at once; a timeout
        // returns -1 and leads to the next round.
        const int signal = sigtimedwait(&signals, nullptr, &timeout);
        if (signal == SIGTERM || signal == SIGINT)
            return;
    }
}

} // namespace camera::feed
