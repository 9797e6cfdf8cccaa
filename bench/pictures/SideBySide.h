#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>

namespace bench {

// CPU time of the whole process, so a reference that works on threads of its
// own (a GStreamer pipeline) is charged for them.
inline std::chrono::duration<double> processCpuTime()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Runs ours and then the reference in every iteration, so both see the same
// machine state, and reports them side by side: the benchmark's own time is
// ours (manual time), the counters give both per-iteration times and their
// ratio, in wall time and in process CPU time. Wall time on a busy machine
// also holds the waits for a core, which hit a reference that hands work
// between threads more often; CPU time does not. Each side runs once before
// timing starts, so first-call setup (pipeline negotiation, scratch memory)
// counts for neither. The label names the reference and the target.
template<typename Ours, typename Reference>
void measureBeside(benchmark::State &state, Ours ours, Reference reference, const std::string &label)
{
    if (!ours()) {
        state.SkipWithError("our side failed");
        return;
    }
    if (!reference()) {
        state.SkipWithError("the reference failed");
        return;
    }

    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double> oursTotal {};
    std::chrono::duration<double> referenceTotal {};
    std::chrono::duration<double> oursCpu {};
    std::chrono::duration<double> referenceCpu {};
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto startCpu = processCpuTime();
        if (!ours()) {
            state.SkipWithError("our side failed");
            return;
        }
        const auto middle = Clock::now();
        const auto middleCpu = processCpuTime();
        if (!reference()) {
            state.SkipWithError("the reference failed");
            return;
        }
        const auto end = Clock::now();
        const auto endCpu = processCpuTime();
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
        oursTotal += middle - start;
        referenceTotal += end - middle;
        oursCpu += middleCpu - startCpu;
        referenceCpu += endCpu - middleCpu;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = oursTotal.count() * 1e3 / iterations;
    state.counters["ref_ms"] = referenceTotal.count() * 1e3 / iterations;
    state.counters["ours/ref"] = oursTotal / referenceTotal;
    state.counters["ours_cpu_ms"] = oursCpu.count() * 1e3 / iterations;
    state.counters["ref_cpu_ms"] = referenceCpu.count() * 1e3 / iterations;
    state.counters["cpu_ours/ref"] = oursCpu / referenceCpu;
    state.SetLabel(label);
}

// Runs ours beside the floor of its JPEG step, the bare decode of the same
// file to YUV planes and to BGRA (file read included on every side), and
// reports each per iteration and ours/floor for both, in wall time and in
// process CPU time (which waits for a core on a busy machine do not inflate).
template<typename Ours, typename FloorYuv, typename FloorBgra>
void measureBesideFloor(benchmark::State &state, Ours ours, FloorYuv floorYuv, FloorBgra floorBgra)
{
    if (!ours() || !floorYuv() || !floorBgra()) {
        state.SkipWithError("a side failed");
        return;
    }
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double> oursTotal {};
    std::chrono::duration<double> yuvTotal {};
    std::chrono::duration<double> bgraTotal {};
    std::chrono::duration<double> oursCpu {};
    std::chrono::duration<double> yuvCpu {};
    std::chrono::duration<double> bgraCpu {};
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto startCpu = processCpuTime();
        ours();
        const auto afterOurs = Clock::now();
        const auto afterOursCpu = processCpuTime();
        floorYuv();
        const auto afterYuv = Clock::now();
        const auto afterYuvCpu = processCpuTime();
        floorBgra();
        const auto end = Clock::now();
        const auto endCpu = processCpuTime();
        state.SetIterationTime(std::chrono::duration<double>(afterOurs - start).count());
        oursTotal += afterOurs - start;
        yuvTotal += afterYuv - afterOurs;
        bgraTotal += end - afterYuv;
        oursCpu += afterOursCpu - startCpu;
        yuvCpu += afterYuvCpu - afterOursCpu;
        bgraCpu += endCpu - afterYuvCpu;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = oursTotal.count() * 1e3 / iterations;
    state.counters["floor_yuv_ms"] = yuvTotal.count() * 1e3 / iterations;
    state.counters["floor_bgra_ms"] = bgraTotal.count() * 1e3 / iterations;
    state.counters["ours/floor_yuv"] = oursTotal / yuvTotal;
    state.counters["ours/floor_bgra"] = oursTotal / bgraTotal;
    state.counters["cpu_ours/floor_yuv"] = oursCpu / yuvCpu;
    state.counters["cpu_ours/floor_bgra"] = oursCpu / bgraCpu;
    state.SetLabel("reference: bare libjpeg-turbo decode of the file to YUV planes and to BGRA; target ours/floor <= 1.1");
}

} // namespace bench
