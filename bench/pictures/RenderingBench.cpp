// The extension's per-tick picture work on 1920x1080 frames, each beside a
// plain copy or fill of the same bytes.
#include "SideBySide.h"
#include "TirneloExtension/Rendering/StandbyPicture.h"
#include "TirneloExtension/Rendering/TransformRenderer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using tirnelo::PlaneOperation;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Byte i is i * 13 + 7 cut to 8 bits: 7, 20, 33, and at i = 20 the sum 267 wraps to 11. As 13 is
// odd, all 256 values occur before the pattern repeats.
std::vector<std::uint8_t> patterned(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 13 + 7);
    return bytes;
}

const char *kCopyTarget = "reference: memcpy of the same bytes; target ours/ref <= 1.2";
const char *kFillTarget = "reference: memset of the same bytes; target ours/ref <= 1.5";

// Buffers are allocated and filled before measureBeside runs, and the two lambdas capture them by
// reference, so setup stays out of both timings.
void transformBgra(benchmark::State &state, PlaneOperation operation)
{
    // Rows have no padding: 1920 * 4 = 7680 bytes, times 1080 rows is 8294400, so one memcpy of
    // the whole vector moves exactly the bytes the picture holds.
    const std::ptrdiff_t bytesPerRow = kWidth * 4;
    const std::vector<std::uint8_t> source = patterned(bytesPerRow * kHeight);
    // Each side writes to its own destination, while both read the same const source.
    std::vector<std::uint8_t> rendered(source.size(), 0);
    std::vector<std::uint8_t> copied(source.size(), 0);
    bench::measureBeside(
        state,
        [&] {
            const bool ok = tirnelo::renderBgra(operation, { source.data(), bytesPerRow, kWidth, kHeight },
                                                { rendered.data(), bytesPerRow, kWidth, kHeight });
            // Nothing reads the output afterwards, so this barrier keeps the compiler from
            // treating the writes as dead.
            benchmark::ClobberMemory();
            // A false result makes measureBeside end the benchmark with an error instead of
            // reporting a time.
            return ok;
        },
        [&] {
            std::memcpy(copied.data(), source.data(), source.size());
            benchmark::ClobberMemory();
            return true;
        },
        kCopyTarget);
}

void transformNv12(benchmark::State &state, PlaneOperation operation)
{
    // Luma takes 1920 * 1080 = 2073600 bytes; chroma has half the rows at the same row length,
    // 1036800 bytes, holding 960x540 two-byte pairs.
    const std::size_t lumaBytes = std::size_t(kWidth) * kHeight;
    const std::size_t chromaBytes = lumaBytes / 2;
    const std::vector<std::uint8_t> luma = patterned(lumaBytes);
    const std::vector<std::uint8_t> chroma = patterned(chromaBytes);
    std::vector<std::uint8_t> renderedLuma(lumaBytes, 0), renderedChroma(chromaBytes, 0);
    std::vector<std::uint8_t> copiedLuma(lumaBytes, 0), copiedChroma(chromaBytes, 0);
    bench::measureBeside(
        state,
        [&] {
            const bool ok = tirnelo::renderNv12(operation, { luma.data(), kWidth, kWidth, kHeight },
                                                { chroma.data(), kWidth, kWidth / 2, kHeight / 2 },
                                                { renderedLuma.data(), kWidth, kWidth, kHeight },
                                                { renderedChroma.data(), kWidth, kWidth / 2, kHeight / 2 });
            benchmark::ClobberMemory();
            return ok;
        },
        [&] {
            // The planes are separate allocations, so the reference needs two copies to cover the
            // same 3110400 bytes.
            std::memcpy(copiedLuma.data(), luma.data(), lumaBytes);
            std::memcpy(copiedChroma.data(), chroma.data(), chromaBytes);
            benchmark::ClobberMemory();
            return true;
        },
        kCopyTarget);
}

void standbyBgra(benchmark::State &state)
{
    const std::ptrdiff_t bytesPerRow = kWidth * 4;
    std::vector<std::uint8_t> drawn(bytesPerRow * kHeight, 0), filled(bytesPerRow * kHeight, 0);
    bench::measureBeside(
        state,
        [&] {
            tirnelo::drawStandbyBgra({ drawn.data(), bytesPerRow, kWidth, kHeight });
            benchmark::ClobberMemory();
            // The draw's outcome is not checked, so this side counts as a success in every
            // iteration.
            return true;
        },
        [&] {
            std::memset(filled.data(), 0x24, filled.size());
            benchmark::ClobberMemory();
            return true;
        },
        kFillTarget);
}

void standbyNv12(benchmark::State &state)
{
    const std::size_t lumaBytes = std::size_t(kWidth) * kHeight;
    // One reference buffer of 2073600 * 3 / 2 = 3110400 bytes equals luma and chroma together, so
    // a single memset stands for both planes.
    std::vector<std::uint8_t> luma(lumaBytes, 0), chroma(lumaBytes / 2, 0), filled(lumaBytes * 3 / 2, 0);
    bench::measureBeside(
        state,
        [&] {
            tirnelo::drawStandbyNv12({ luma.data(), kWidth, kWidth, kHeight },
                                     { chroma.data(), kWidth, kWidth / 2, kHeight / 2 });
            benchmark::ClobberMemory();
            return true;
        },
        [&] {
            std::memset(filled.data(), 0x20, filled.size());
            benchmark::ClobberMemory();
            return true;
        },
        kFillTarget);
}

// measureBeside passes only our side's time to SetIterationTime; without UseManualTime the library
// would report its own timing of the loop, reference included.
BENCHMARK_CAPTURE(transformBgra, mirror_1920x1080, PlaneOperation::mirror)->UseManualTime();
BENCHMARK_CAPTURE(transformBgra, flip_1920x1080, PlaneOperation::flip)->UseManualTime();
BENCHMARK_CAPTURE(transformBgra, halfTurn_1920x1080, PlaneOperation::halfTurn)->UseManualTime();
BENCHMARK_CAPTURE(transformNv12, mirror_1920x1080, PlaneOperation::mirror)->UseManualTime();
BENCHMARK_CAPTURE(transformNv12, flip_1920x1080, PlaneOperation::flip)->UseManualTime();
BENCHMARK_CAPTURE(transformNv12, halfTurn_1920x1080, PlaneOperation::halfTurn)->UseManualTime();
BENCHMARK(standbyBgra)->Name("standbyBgra/1920x1080")->UseManualTime();
BENCHMARK(standbyNv12)->Name("standbyNv12/1920x1080")->UseManualTime();

} // namespace
