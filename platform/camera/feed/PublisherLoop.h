// The main loop of a publisher of camera pictures: rounds until the process
// is asked to stop.
#pragma once

#include <chrono>
#include <functional>

namespace camera::feed {

// Takes SIGTERM and SIGINT away from every thread started after it (they are
// taken only where runRounds waits for them), and ignores SIGPIPE. Called
// before any thread starts.
void blockStopSignals();

// Runs `round` until SIGTERM or SIGINT arrives, waiting between rounds for as
// long as each round asks.
void runRounds(const std::function<std::chrono::milliseconds()>& round);

} // namespace camera::feed
