// Frame delivery, each figure beside a reference measured in the same run:
//  - submit() on the calling thread while both delivery paths are busy, beside a memcpy of the frame;
//  - the sink client's conversion of a 1920x1080 JPEG into a 1280x720 BGRA buffer, beside a
//    GStreamer pipeline doing the same with the same file;
//  - the latency from submit() to a reader of Tirnelo at 30 fps, beside a producer that enqueues
//    ready-made BGRA pictures (what the camera service and Tirnelo's own re-timing cost alone);
//  - the process's resident memory after a capture at 4096 x 4096 has stopped, beside what it was
//    before the capture.
#include "CameraServiceRun.h"
#include "BareJpegDecode.h"
#include "GstJpegPipeline.h"
#include "SideBySide.h"

#include "halvio/frames/HalvioCameraFrameRouter.h"
#include "halvio/frames/TirneloFrameSink.h"
#include "tests/support/ProcessMemory.h"

#include <platform/camera/client/BufferQueue.h>
#include <platform/camera/client/HardwareConnection.h>
#include <platform/dispatch/SerialQueue.h>
#include <platform/image/BgraImage.h>
#include <platform/image/JpegEncoder.h>
#include <platform/media/PixelBufferPool.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A scene with gradients and edges, so the JPEG carries detail like a rendered page.
platform::BgraImage scene(int width, int height, std::uint8_t tint = 0)
{
    platform::BgraImage image(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = image.plane().row(y);
        for (int x = 0; x < width; ++x) {
            // Squares of 40 pixels alternate: x = 50, y = 10 gives 1 + 0, odd, so the sine branch
            // is used there.
            const bool stripe = ((x / 40) + (y / 40)) % 2 == 0;
            // The sum wraps at 256: at the right edge of a 1280-wide picture the ramp reaches 254,
            // and a tint of 120 makes it 374, stored as 118. Pictures with different tints
            // therefore differ in every pixel.
            row[x * 4 + 0] = static_cast<std::uint8_t>(x * 255 / width + tint);
            row[x * 4 + 1] = static_cast<std::uint8_t>(y * 255 / height);
            // The sine term stays between 28 and 228, so this cast never wraps.
            row[x * 4 + 2] = stripe ? 220 : static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.05 + y * 0.03));
            row[x * 4 + 3] = 255;
        }
    }
    return image;
}

// Fills an opaque picture with one colour. The bytes go in as blue, green, red, alpha, the reverse
// of the parameter order, and codeOf() relies on that layout when it reads p[0] and p[2].
platform::BgraImage solid(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    platform::BgraImage image(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = image.plane().row(y);
        for (int x = 0; x < width; ++x) {
            row[x * 4 + 0] = blue;
            row[x * 4 + 1] = green;
            row[x * 4 + 2] = red;
            row[x * 4 + 3] = 255;
        }
    }
    return image;
}

// Gives null when the encoder fails.
halvio::JpegBytes encode(const platform::BgraImage &image, int quality)
{
    platform::JpegEncoder encoder;
    auto jpeg = encoder.encode(image.plane(), quality);
    return jpeg ? halvio::makeJpegBytes(std::move(jpeg.value())) : nullptr;
}

// Takes the nearest rank from a sorted copy, so the caller's vector keeps its order. With 90
// values and a fraction of 0.95, 0.95 * 89 + 0.5 = 85.05 picks element 85. An empty input gives
// NAN, so callers that need a real figure must check the size first.
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5)];
}

// One camera service with Tirnelo for the whole run.
halvio::test::CameraServiceRun &cameraService()
{
    // Built on the first call and kept until the process exits, so every benchmark after the first
    // reuses the running service.
    static halvio::test::CameraServiceRun run({ halvio::test::tirneloExtension() });
    return run;
}

// Each sink gets a connection of its own to the shared service. The opener holds a reference to
// it, so the connection lives at least as long as the opener does.
std::shared_ptr<halvio::TirneloFrameSink> connectedSink()
{
    auto connection = cameraService().connect();
    return halvio::TirneloFrameSink::create(std::make_shared<platform::SerialQueue>("bench-tirnelo"),
                                            [connection] { return halvio::TirneloCMIOSink::open(connection); });
}

// A directory that is deleted with its contents at the end of the scope. Declare it before
// whatever writes into it, so that it is destroyed last.
class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        // mkdtemp fills in the X's inside the string's own storage, so the string then holds the
        // real name. On failure path_ stays empty.
        std::string pattern = (fs::temp_directory_path() / "bench-frames-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TemporaryDirectory() { fs::remove_all(path_); }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

// submit() with the frame file being rewritten and the sink converting all the time.
void submitWhileBusy(benchmark::State &state)
{
    const TemporaryDirectory directory;
    auto sink = connectedSink();
    auto router = halvio::HalvioCameraFrameRouter::create(sink, directory.path() / "group",
                                                          std::make_shared<platform::SerialQueue>("bench-router"));
    const halvio::JpegBytes frame = encode(scene(1280, 720), 82);
    std::vector<std::uint8_t> copy(frame->size());
    // Connected and sending before measuring.
    const auto deadline = Clock::now() + 5s;
    // Keeps submitting every 10 ms until the sink has sent one frame, for at most 5 s; without
    // this the first samples would measure start-up instead of steady delivery.
    while (sink->statistics().framesSent == 0 && Clock::now() < deadline) {
        router->submit(frame, 1280, 720, 30);
        std::this_thread::sleep_for(10ms);
    }
    if (sink->statistics().framesSent == 0) {
        state.SkipWithError("Tirnelo did not receive frames");
        return;
    }

    std::vector<double> submitMicroseconds;
    std::vector<double> memcpyMicroseconds;
    // No pause between passes, which keeps both delivery paths loaded. The middle time stamp ends
    // one interval and starts the next, so each figure includes about the same clock overhead.
    for (auto _ : state) {
        const auto start = Clock::now();
        router->submit(frame, 1280, 720, 30);
        const auto middle = Clock::now();
        std::memcpy(copy.data(), frame->data(), frame->size());
        benchmark::ClobberMemory();
        const auto end = Clock::now();
        // Only the submit goes into the reported time; the copy appears in the counters alone.
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
        submitMicroseconds.push_back(std::chrono::duration<double, std::micro>(middle - start).count());
        memcpyMicroseconds.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
    }
    // The router feeds the sink, so it is flushed first; framesSent is read after both.
    router->flush();
    sink->flush();
    state.counters["submit_median_us"] = percentile(submitMicroseconds, 0.5);
    state.counters["submit_p99_us"] = percentile(submitMicroseconds, 0.99);
    state.counters["memcpy_median_us"] = percentile(memcpyMicroseconds, 0.5);
    state.counters["frames_sent"] = static_cast<double>(sink->statistics().framesSent);
    state.SetLabel("reference: memcpy of the " + std::to_string(frame->size() / 1024)
                   + " KiB JPEG; target submit median < 20 us");
}

// The sink's conversion, file read included on both sides.
void sinkConversion(benchmark::State &state)
{
    const TemporaryDirectory directory;
    const fs::path file = directory.path() / "frame.jpg";
    {
        // The scope frees the source picture's JPEG, and the unnamed stream closes the file at the
        // end of its statement, so the data is on file before any conversion reads it.
        const halvio::JpegBytes jpeg = encode(scene(1920, 1080), 82);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(jpeg->data()),
                                                    static_cast<std::streamsize>(jpeg->size()));
    }
    std::string error;
    auto pipeline = bench::GstJpegPipeline::create(1920, 1080, 1280, 720, error);
    if (!pipeline) {
        state.SkipWithError(error.c_str());
        return;
    }
    // Renderer and pool are made once, outside the measured lambda, so their set-up is not charged
    // to each conversion.
    platform::JpegRenderer renderer;
    auto pool = media::PixelBufferPool::create(media::kPixelFormatBGRA, 1280, 720);
    bench::measureBeside(
        state,
        [&] {
            std::ifstream in(file, std::ios::binary);
            const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The buffer is released as soon as it is compared with null, so the pool can hand it
            // out again on the next pass.
            return halvio::TirneloFrameSink::makePixelBuffer(renderer, bytes, 1280, 720, *pool) != nullptr;
        },
        [&] { return pipeline->convertFile(file.string()); },
        "reference: GStreamer jpegdec ! videoscale ! videoconvert");
}

// The same conversion beside the floor of its JPEG step.
void sinkConversionFloor(benchmark::State &state)
{
    const TemporaryDirectory directory;
    const fs::path file = directory.path() / "frame.jpg";
    {
        const halvio::JpegBytes jpeg = encode(scene(1920, 1080), 82);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(jpeg->data()),
                                                    static_cast<std::streamsize>(jpeg->size()));
    }
    platform::JpegRenderer renderer;
    auto pool = media::PixelBufferPool::create(media::kPixelFormatBGRA, 1280, 720);
    bench::BareJpegDecode bare;
    // All three lambdas read the file with the same helper, so the difference between them is
    // decoding and conversion. The two bare decodes are not given the 1280x720 target; only the
    // first lambda is.
    bench::measureBesideFloor(
        state,
        [&] {
            const std::vector<std::uint8_t> bytes = bench::BareJpegDecode::readFile(file);
            return halvio::TirneloFrameSink::makePixelBuffer(renderer, bytes, 1280, 720, *pool) != nullptr;
        },
        [&] { return bare.toYuvPlanes(bench::BareJpegDecode::readFile(file)); },
        [&] { return bare.toBgra(bench::BareJpegDecode::readFile(file)); });
}

// Frames are told apart by colour: red k*8 and green 255-k*8 for k = 0...31, blue 128, which no
// standby band has.
constexpr int kCodes = 32;

// Recovers the code from the centre pixel. No picture, another pixel format, a failed lock or a
// blue value too far from 128 all give nullopt, which the reader skips.
std::optional<int> codeOf(const camera::hardware::QueuedFrame &frame)
{
    media::PixelBuffer *buffer = frame.sample ? frame.sample->imageBuffer().get() : nullptr;
    // The lock is the last test, so an early return never leaves the buffer locked.
    if (!buffer || buffer->pixelFormat() != media::kPixelFormatBGRA
        || buffer->lock(media::LockFlags::readOnly) != media::BufferStatus::success)
        return std::nullopt;
    // For 1280x720 this is row 360, byte 640 * 4 = 2560 within it. The stride comes from the
    // buffer because rows may be padded.
    const std::uint8_t *p = buffer->baseAddress() + (buffer->height() / 2) * buffer->bytesPerRow() + buffer->width() / 2 * 4;
    const int blue = p[0];
    const int red = p[2];
    buffer->unlock(media::LockFlags::readOnly);
    // JPEG coding and colour conversion shift values a little, so blue from 116 to 140 is
    // accepted.
    if (std::abs(blue - 128) > 12)
        return std::nullopt;
    // Rounds red to the nearest multiple of 8: 83 gives 87 / 8 = 10, while 84 gives 11. Red may
    // thus be off by -4 to +3. A red of 252 or more would give 32, and the clamp keeps it inside
    // sentAt.
    return std::clamp((red + 4) / 8, 0, kCodes - 1);
}

// Sends coded frames at 30 fps for `seconds` through `send`; a reader of Tirnelo notes when each
// code first shows. Latencies in milliseconds.
std::vector<double> latencyOf(const std::function<void(int code)> &send, double seconds)
{
    halvio::test::CameraServiceRun &run = cameraService();
    const testsupport::PublishedDevice tirnelo = run.device("Tirnelo");
    testsupport::StreamReader stream(run.connect(), tirnelo, tirnelo.streams.at(0).id);
    // An empty result is how a failed start reaches the caller, whose minimum frame count then
    // rejects it.
    if (!stream.start())
        return {};

    // One slot per code, written by the sending thread while the reader loads it. Zero means that
    // code has not been sent in this call.
    std::array<std::atomic<std::uint64_t>, kCodes> sentAt {};
    std::atomic<bool> reading = true;
    std::vector<double> latencies;
    std::thread reader([&] {
        // The last code seen. A picture that is repeated keeps its code, so only its first showing
        // counts.
        std::optional<int> shown;
        while (reading) {
            std::optional<camera::hardware::QueuedFrame> frame = stream.next(50ms);
            if (!frame)
                continue;
            const std::optional<int> code = codeOf(*frame);
            if (!code || code == shown)
                continue;
            shown = code;
            // A slot holds the latest send of its code, and codes come round after 32 frames,
            // about 1.07 s at 30 fps. A frame delayed longer than that would be matched with a
            // later send, so the method suits latencies well below a second.
            const std::uint64_t sent = sentAt[*code].load();
            // A zero slot means the colour was left showing by an earlier run. The comparison also
            // keeps the unsigned subtraction from wrapping.
            if (sent && frame->receivedHostTimeNs > sent)
                latencies.push_back(static_cast<double>(frame->receivedHostTimeNs - sent) / 1e6);
        }
    });

    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 30));
    // Three seconds give 90 frames, so the 32 codes come round almost three times.
    const int frames = static_cast<int>(seconds * 30);
    auto next = Clock::now();
    for (int i = 0; i < frames; ++i) {
        // Stored before the send; otherwise a fast reader could see the frame while its slot still
        // held zero or the previous round's time.
        sentAt[i % kCodes] = media::hostTimeNanoseconds();
        send(i % kCodes);
        // The deadline moves by a fixed period, not from the current time, so time spent in send()
        // does not add up to drift.
        next += period;
        std::this_thread::sleep_until(next);
    }
    // Leaves time for the last frames to arrive. The reader then sees the flag within its 50 ms
    // wait, and the join makes latencies safe to return.
    std::this_thread::sleep_for(200ms);
    reading = false;
    reader.join();
    stream.stop();
    return latencies;
}

// Runs the full path and the bare producer one after the other against the same camera. Every JPEG
// and buffer is prepared beforehand, so encoding never counts as latency.
void endToEndLatency(benchmark::State &state)
{
    std::vector<halvio::JpegBytes> jpegs;
    std::vector<std::shared_ptr<media::PixelBuffer>> pictures;
    auto pool = media::PixelBufferPool::create(media::kPixelFormatBGRA, 1280, 720);
    for (int code = 0; code < kCodes; ++code) {
        const platform::BgraImage image =
            solid(1280, 720, static_cast<std::uint8_t>(code * 8), static_cast<std::uint8_t>(255 - code * 8), 128);
        jpegs.push_back(encode(image, 82));
        auto buffer = media::PixelBuffer::create(media::kPixelFormatBGRA, 1280, 720);
        // Copied row by row, because the buffer's stride may be wider than the picture's 1280 * 4
        // bytes.
        buffer->lock(media::LockFlags::readWrite);
        for (int y = 0; y < 720; ++y)
            std::memcpy(buffer->baseAddress() + y * buffer->bytesPerRow(), image.plane().row(y), 1280 * 4);
        buffer->unlock(media::LockFlags::readWrite);
        pictures.push_back(buffer);
    }

    for (auto _ : state) {
        std::vector<double> ours;
        {
            // The inner scope destroys the router and sink before the reference producer opens the
            // same camera.
            const TemporaryDirectory directory;
            auto sink = connectedSink();
            auto router = halvio::HalvioCameraFrameRouter::create(
                sink, directory.path() / "group", std::make_shared<platform::SerialQueue>("bench-router"));
            ours = latencyOf([&](int code) { router->submit(jpegs[code], 1280, 720, 30); }, 3.0);
        }
        std::vector<double> reference;
        {
            auto opened = halvio::TirneloCMIOSink::open(cameraService().connect());
            // get_if gives null when opening produced the other alternative. The pointer refers
            // into opened, which must therefore outlive the run below.
            auto *producer = std::get_if<std::unique_ptr<halvio::TirneloCMIOSink>>(&opened);
            if (!producer) {
                state.SkipWithError("Tirnelo could not be opened");
                return;
            }
            reference = latencyOf([&](int code) { (*producer)->send(pictures[code], 30); }, 3.0);
        }
        // Ten out of 90 sent is the least that counts as a measurement; this also stops empty
        // vectors from turning the counters into NAN.
        if (ours.size() < 10 || reference.size() < 10) {
            state.SkipWithError("too few frames reached the reader");
            return;
        }
        // The reported time is the median latency itself, converted from milliseconds to seconds.
        state.SetIterationTime(percentile(ours, 0.5) / 1e3);
        state.counters["median_ms"] = percentile(ours, 0.5);
        state.counters["p95_ms"] = percentile(ours, 0.95);
        state.counters["ref_median_ms"] = percentile(reference, 0.5);
        state.counters["ref_p95_ms"] = percentile(reference, 0.95);
        state.counters["frames"] = static_cast<double>(ours.size());
    }
    state.SetLabel("reference: ready BGRA pictures enqueued directly; target median < 50 ms");
}

using testsupport::residentMegabytes;

// Three seconds of captured pictures declared at 4096 x 4096 (a 1280 x 720 region at outputWidth
// 4096: the frame file's picture is 4096 x 2304), then a stop as the application makes it.
void memoryAfterLargeCapture(benchmark::State &state)
{
    // Four tints used in rotation make each submitted picture differ from the one before.
    std::vector<std::shared_ptr<const platform::BgraImage>> pictures;
    for (int index = 0; index < 4; ++index)
        pictures.push_back(std::make_shared<const platform::BgraImage>(scene(1280, 720, index * 40)));
    for (auto _ : state) {
        const TemporaryDirectory directory;
        auto sink = connectedSink();
        auto router = halvio::HalvioCameraFrameRouter::create(
            sink, directory.path() / "group", std::make_shared<platform::SerialQueue>("bench-router"));
        // A small frame goes through first, so the reading taken before the capture already
        // includes the connection, the threads and ordinary buffers. Without it their cost would
        // count as memory the capture left behind.
        router->submit(halvio::CapturedPicture { pictures[0], 1280, 720 }, 1280, 720, 30);
        router->flush();
        sink->flush();
        std::this_thread::sleep_for(1s);
        const double before = residentMegabytes();

        double capturing = 0;
        for (int frame = 0; frame < 90; ++frame) {
            // 4096 / 1280 = 3.2 and 720 * 3.2 = 2304, which keeps the picture's shape. A 4096 x
            // 4096 BGRA buffer takes 64 MiB, so even a few of them show clearly in resident
            // memory.
            router->submit(halvio::CapturedPicture { pictures[frame % 4], 4096, 2304 }, 4096, 4096, 30);
            std::this_thread::sleep_for(33ms);
            // Sampled once per frame, so this is the highest value seen, and a shorter peak
            // between samples can be missed.
            capturing = std::max(capturing, residentMegabytes());
        }
        router->releaseCaptureMemory();
        sink->releaseUnusedMemory();
        router->flush();
        sink->flush();
        // The held frame goes on being repeated; its buffers come back from the camera meanwhile.
        std::this_thread::sleep_for(2s);
        const double after = residentMegabytes();
        // A fixed value, because manual timing expects one; the results are the memory counters.
        state.SetIterationTime(1);
        state.counters["rss_before_mb"] = before;
        state.counters["rss_capturing_peak_mb"] = capturing;
        state.counters["rss_after_stop_mb"] = after;
        state.counters["after_minus_before_mb"] = after - before;
    }
    state.SetLabel("reference: the same process before the capture; what stays is the held frame's 4096 x 4096 "
                   "buffers");
}

// With the count fixed, the library does not rerun the function to find one, so connecting and
// warming up happen once.
BENCHMARK(submitWhileBusy)->Name("submit/both_paths_busy")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20000);
BENCHMARK(sinkConversion)->Name("sinkConversion/1920x1080_to_1280x720")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(sinkConversionFloor)->Name("sinkConversion/1920x1080_to_1280x720/beside_bare_decode")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(memoryAfterLargeCapture)->Name("memory/after_a_4096x4096_capture_stops")->UseManualTime()->Iterations(1);
// A single pass already takes over six seconds, three for each side.
BENCHMARK(endToEndLatency)->Name("endToEndLatency/1280x720_30fps")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
