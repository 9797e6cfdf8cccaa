// The JPEG paths of a frame, each beside a reference doing the same work in
// the same run: GStreamer for the decodes, libjpeg-turbo alone for the encode.
#include "BareJpegDecode.h"
#include "GstJpegPipeline.h"
#include "SideBySide.h"
#include "app-group-camera/CameraFrame.h"
#include "app-group-camera/FrameFile.h"
#include "platform/image/BgraImage.h"
#include "platform/image/IncrementalJpegEncoder.h"
#include "platform/image/JpegEncoder.h"
#include "platform/image/JpegRenderer.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <vector>

namespace {

namespace fs = std::filesystem;

// GStreamer decodes with the same library; the bare decode below is the floor.
const char *kGstTarget = "reference: GStreamer jpegdec ! videoscale ! videoconvert";

// A synthetic scene with gradients and edges, so the JPEG carries detail
// like a rendered page rather than a flat colour.
platform::BgraImage scene(int width, int height)
{
    platform::BgraImage image(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = image.plane().row(y);
        for (int x = 0; x < width; ++x) {
            const bool stripe = ((x / 40) + (y / 40)) % 2 == 0;
            row[x * 4 + 0] = static_cast<std::uint8_t>(x * 255 / width);
            row[x * 4 + 1] = static_cast<std::uint8_t>(y * 255 / height);
            row[x * 4 + 2] = stripe ? 220 : static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.05 + y * 0.03));
            row[x * 4 + 3] = 255;
        }
    }
    return image;
}

// A JPEG of the scene, written to a private directory that goes away with it.
class JpegFile {
public:
    JpegFile(int width, int height, int quality)
    {
        std::string pattern = (fs::temp_directory_path() / "bench-pictures-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            directory_ = pattern;
        path_ = directory_ / "latest-frame.jpg";
        platform::JpegEncoder encoder;
        auto jpeg = encoder.encode(scene(width, height).plane(), quality);
        if (jpeg) {
            std::ofstream out(path_, std::ios::binary);
            out.write(reinterpret_cast<const char *>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
        }
    }
    ~JpegFile() { fs::remove_all(directory_); }

    const fs::path &path() const { return path_; }
    // A run takes longer than the camera's 2 s freshness; the frames are
    // judged as if read right after the write.
    std::chrono::system_clock::time_point freshMoment() const { return written_; }

private:
    fs::path directory_;
    fs::path path_;
    std::chrono::system_clock::time_point written_ = std::chrono::system_clock::now();
};

// Halvio Camera's frame from a file that changed since the last frame (an
// unchanged one is not read again): stat, read and decode a 1280x720 file,
// stretch it to 640x480.
bool composeChangedFile(platform::JpegRenderer &renderer, const JpegFile &file, std::vector<std::uint8_t> &frame)
{
    const auto jpeg = halvio::readFreshFrameFile(file.path(), file.freshMoment());
    return jpeg
        && halvio::composeFrame(renderer, std::span<const std::uint8_t>(*jpeg), { frame.data(), 640 * 4, 640, 480 })
        == halvio::FramePicture::frameFile;
}

void cameraFrame(benchmark::State &state)
{
    const JpegFile file(1280, 720, 82);
    std::string error;
    auto pipeline = bench::GstJpegPipeline::create(1280, 720, 640, 480, error);
    if (!pipeline) {
        state.SkipWithError(error.c_str());
        return;
    }
    platform::JpegRenderer renderer;
    std::vector<std::uint8_t> frame(640 * 480 * 4);
    bench::measureBeside(
        state,
        [&] { return composeChangedFile(renderer, file, frame); },
        [&] { return pipeline->convertFile(file.path()); }, kGstTarget);
}

// A large frame file that the camera's decoder reduces while decoding (a
// side 8 does not divide: 7001 x 7001 at 1/8 is 876 x 876), beside the bare
// decode of the whole picture, which is what it cost without the reduction.
void cameraFrameLarge(benchmark::State &state)
{
    const JpegFile file(7001, 7001, 90);
    platform::JpegRenderer renderer;
    std::vector<std::uint8_t> frame(640 * 480 * 4);
    bench::BareJpegDecode bare;
    bench::measureBeside(
        state,
        [&] { return composeChangedFile(renderer, file, frame); },
        [&] { return bare.toBgra(bench::BareJpegDecode::readFile(file.path())); },
        "reference: bare libjpeg-turbo decode of the whole picture to BGRA; target ours/ref <= 0.5");
}

// The sink client's conversion: a 1920x1080 JPEG (quality 82) fitted into a
// 1280x720 BGRA buffer. Both sides read the file first.
void sinkConversion(benchmark::State &state)
{
    const JpegFile file(1920, 1080, 82);
    std::string error;
    auto pipeline = bench::GstJpegPipeline::create(1920, 1080, 1280, 720, error);
    if (!pipeline) {
        state.SkipWithError(error.c_str());
        return;
    }
    platform::JpegRenderer renderer;
    platform::BgraImage buffer(1280, 720);
    bench::measureBeside(
        state,
        [&] {
            const auto jpeg = halvio::readFreshFrameFile(file.path(), file.freshMoment());
            return jpeg && renderer.drawFitted(*jpeg, buffer.plane()).ok();
        },
        [&] { return pipeline->convertFile(file.path()); }, kGstTarget);
}

// The same two paths beside the floor of their JPEG step.
void cameraFrameFloor(benchmark::State &state)
{
    const JpegFile file(1280, 720, 82);
    platform::JpegRenderer renderer;
    std::vector<std::uint8_t> frame(640 * 480 * 4);
    bench::BareJpegDecode bare;
    bench::measureBesideFloor(
        state,
        [&] { return composeChangedFile(renderer, file, frame); },
        [&] { return bare.toYuvPlanes(bench::BareJpegDecode::readFile(file.path())); },
        [&] { return bare.toBgra(bench::BareJpegDecode::readFile(file.path())); });
}

void sinkConversionFloor(benchmark::State &state)
{
    const JpegFile file(1920, 1080, 82);
    platform::JpegRenderer renderer;
    platform::BgraImage buffer(1280, 720);
    bench::BareJpegDecode bare;
    bench::measureBesideFloor(
        state,
        [&] {
            const auto jpeg = halvio::readFreshFrameFile(file.path(), file.freshMoment());
            return jpeg && renderer.drawFitted(*jpeg, buffer.plane()).ok();
        },
        [&] { return bare.toYuvPlanes(bench::BareJpegDecode::readFile(file.path())); },
        [&] { return bare.toBgra(bench::BareJpegDecode::readFile(file.path())); });
}

// The frame file's JPEG of a captured 1280x720 picture at quality 82, as the frame router makes it
// for every frame, beside the floor: libjpeg-turbo alone compressing the same pixels into a buffer
// it keeps, with nothing copied out.
void capturedFrameJpeg(benchmark::State &state)
{
    const platform::BgraImage picture = scene(1280, 720);
    platform::JpegEncoder encoder;
    tjhandle bare = tjInitCompress();
    const unsigned long capacity = tjBufSize(picture.width(), picture.height(), TJSAMP_420);
    std::vector<unsigned char> output(capacity);
    bench::measureBeside(
        state,
        [&] { return encoder.encode(picture.plane(), 82).ok(); },
        [&] {
            unsigned char *into = output.data();
            unsigned long size = capacity;
            return tjCompress2(bare, picture.data(), picture.width(), static_cast<int>(picture.bytesPerRow()),
                               picture.height(), TJPF_BGRA, &into, &size, TJSAMP_420, 82, TJFLAG_NOREALLOC)
                == 0;
        },
        "reference: bare libjpeg-turbo tjCompress2 into a kept buffer; target ours/ref <= 1.05");
    tjDestroy(bare);
}

// The frame router's stream encoder on a sequence of captured pictures, beside libjpeg-turbo alone
// coding each picture whole. `moving` is the demo page's kind of change: a bar that sweeps across
// a fifth of the height and a line of text that changes, the rest still; otherwise every picture
// differs from the one before everywhere, which is the stream encoder's worst case.
void capturedStreamJpeg(benchmark::State &state, bool moving)
{
    constexpr int kPictures = 12;
    std::vector<std::shared_ptr<const platform::BgraImage>> pictures;
    for (int index = 0; index < kPictures; ++index) {
        platform::BgraImage picture = scene(1280, 720);
        if (moving) {
            for (int y = 288; y < 432; ++y)
                std::memset(picture.plane().row(y) + index * 96 * 4, 0xff, 128 * 4);
            for (int y = 120; y < 180; ++y)
                std::memset(picture.plane().row(y) + 400 * 4, index * 20, 480 * 4);
        } else {
            for (int y = 0; y < 720; y += 8)
                std::memset(picture.plane().row(y), index * 20, 1280 * 4);
        }
        pictures.push_back(std::make_shared<const platform::BgraImage>(std::move(picture)));
    }
    platform::IncrementalJpegEncoder encoder;
    tjhandle bare = tjInitCompress();
    const unsigned long capacity = tjBufSize(1280, 720, TJSAMP_420);
    std::vector<unsigned char> output(capacity);
    std::size_t ours = 0;
    std::size_t reference = 0;
    bench::measureBeside(
        state, [&] { return encoder.encode(pictures[ours++ % kPictures], 82).ok(); },
        [&] {
            const platform::BgraImage &picture = *pictures[reference++ % kPictures];
            unsigned char *into = output.data();
            unsigned long size = capacity;
            return tjCompress2(bare, picture.data(), picture.width(), static_cast<int>(picture.bytesPerRow()),
                               picture.height(), TJPF_BGRA, &into, &size, TJSAMP_420, 82, TJFLAG_NOREALLOC)
                == 0;
        },
        moving ? "reference: bare tjCompress2 of each whole picture; the stream codes only the changed rows"
               : "reference: bare tjCompress2 of each whole picture; every row changes, target ours/ref <= 1.1");
    tjDestroy(bare);
}

BENCHMARK_CAPTURE(capturedStreamJpeg, moving, true)
    ->Name("capturedStreamJpeg/1280x720_q82/a_bar_and_a_line_move")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(capturedStreamJpeg, everywhere, false)
    ->Name("capturedStreamJpeg/1280x720_q82/every_row_changes")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(cameraFrame)->Name("cameraFrame/1280x720_to_640x480")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(cameraFrameLarge)->Name("cameraFrame/7001x7001_to_640x480")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(sinkConversion)->Name("sinkConversion/1920x1080_to_1280x720")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(capturedFrameJpeg)->Name("capturedFrameJpeg/1280x720_q82")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(cameraFrameFloor)->Name("cameraFrame/1280x720_to_640x480/beside_bare_decode")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(sinkConversionFloor)->Name("sinkConversion/1920x1080_to_1280x720/beside_bare_decode")->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
