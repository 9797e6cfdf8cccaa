#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace bench {

// Runs ours and then the reference in every iteration, so both see the same
// machine state, and reports them side by side: the benchmark's own time is
// ours (manual time), the counters give both per-iteration times and their
// ratio. The label names the reference and the target.
template<typename Ours, typename Reference>
void measureBeside(benchmark::State &state, Ours ours, Reference reference, const std::string &label)
{
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double> oursTotal {};
    std::chrono::duration<double> referenceTotal {};
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!ours()) {
            state.SkipWithError("our side failed");
            return;
        }
        const auto middle = Clock::now();
        if (!reference()) {
            state.SkipWithError("the reference failed");
            return;
        }
        const auto end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
        oursTotal += middle - start;
        referenceTotal += end - middle;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = oursTotal.count() * 1e3 / iterations;
    state.counters["ref_ms"] = referenceTotal.count() * 1e3 / iterations;
    state.counters["ours/ref"] = oursTotal / referenceTotal;
    state.SetLabel(label);
}

} // namespace bench
