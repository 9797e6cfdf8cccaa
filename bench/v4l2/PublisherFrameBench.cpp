// What each camera frame costs camera-v4l2 (a YUYV picture drawn into the
// device's buffer) beside what it costs camera-pipewire (the picture copied
// into PipeWire's buffer), for the same 720p and 1080p camera pictures.
#include "SideBySide.h"
#include "platform/camera/pipewire/FrameCopy.h"
#include "platform/camera/v4l2/YuyvConverter.h"
#include "platform/media/FourCC.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace camera;

// Every plane gets the repeating byte pattern, written between lock and unlock so that the picture
// is held for access meanwhile.
std::shared_ptr<media::PixelBuffer> patternedPicture(uint32_t pixelFormat, uint32_t width, uint32_t height)
{
    auto picture = media::PixelBuffer::create(pixelFormat, width, height);
    picture->lock(media::LockFlags::readWrite);
    for (size_t plane = 0; plane < picture->planeCount(); ++plane) {
        uint8_t* base = picture->baseAddressOfPlane(plane);
        // The size counts whole rows, so any padding at a row's end is filled too; widening to
        // size_t first keeps the product out of 32-bit arithmetic.
        const size_t size = size_t{picture->bytesPerRowOfPlane(plane)} * picture->heightOfPlane(plane);
        for (size_t i = 0; i < size; ++i)
            base[i] = static_cast<uint8_t>(i * 13 + 7);
    }
    picture->unlock(media::LockFlags::readWrite);
    return picture;
}

// Both formats are worked out from the same pixel format and size, once and outside the timed
// lambdas, so the figures cover only the per-frame step.
void perFrame(benchmark::State& state, uint32_t pixelFormat, uint32_t width, uint32_t height)
{
    auto picture = patternedPicture(pixelFormat, width, height);
    const auto device = v4l2::deviceFormatFor({pixelFormat, width, height, 30, 1});
    const pipewire::PublishedFormat published {pixelFormat, width, height, 30, 1};
    const auto layout = pipewire::packedLayout(published);
    // Both results are dereferenced below, so an empty one must end the benchmark here.
    if (!device || !layout) {
        state.SkipWithError("no format");
        return;
    }
    std::vector<uint8_t> deviceBuffer(device->sizeImage);
    std::vector<uint8_t> pipewireBuffer(layout->size);
    // One converter serves the warm-up call and all iterations, so anything it keeps from its
    // first call is not set up again in the timed ones.
    v4l2::YuyvConverter converter;
    bench::measureBeside(
        state,
        [&] {
            const bool ok = converter.convert(*picture, *device, deviceBuffer.data());
            benchmark::ClobberMemory();
            return ok;
        },
        [&] {
            const bool ok = pipewire::copyFrame(*picture, published, *layout, pipewireBuffer.data(),
                                                pipewireBuffer.size());
            benchmark::ClobberMemory();
            return ok;
        },
        "ours: camera-v4l2's YUYV picture; reference: camera-pipewire's copy of the same frame (per frame)");
}

} // namespace

// The second argument only labels the case; those after it pick the format and size, with
// kPixelFormat420v behind the NV12 cases.
BENCHMARK_CAPTURE(perFrame, 1280x720_BGRA, media::kPixelFormatBGRA, 1280, 720)->UseManualTime();
BENCHMARK_CAPTURE(perFrame, 1280x720_NV12, media::kPixelFormat420v, 1280, 720)->UseManualTime();
BENCHMARK_CAPTURE(perFrame, 1920x1080_BGRA, media::kPixelFormatBGRA, 1920, 1080)->UseManualTime();
BENCHMARK_CAPTURE(perFrame, 1920x1080_NV12, media::kPixelFormat420v, 1920, 1080)->UseManualTime();

BENCHMARK_MAIN();
