// bench-halvio-camera: Halvio Camera's frame rate and the CPU of its
// extension process while a valid 10 MB frame file stays unchanged, beside
// the same camera showing its colour bars (no frame file) in the same run.
// A camera service of its own in a private directory; prints figures, gates
// nothing. HALVIO_BENCH_CAMERA_SECONDS sets each measurement's length (10).
#include "platform/appgroup/AppGroup.h"
#include "platform/image/BgraImage.h"
#include "platform/image/JpegEncoder.h"
#include "platform/settings/BuildSettings.h"
#include "tests/support/CameraProbe.h"
#include "tests/support/CameraServiceSession.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// CPU seconds (user + system) a process has used so far.
double cpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string skipped;
    for (int i = 0; i < 11; ++i)
        fields >> skipped;
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Noise, which compresses badly: 3200x2400 at quality 96 is about 10 MB.
std::vector<std::uint8_t> largeJpeg()
{
    platform::BgraImage picture(3200, 2400);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < picture.byteCount(); ++i) {
        state = state * 1664525u + 1013904223u;
        picture.data()[i] = static_cast<std::uint8_t>(state >> 24);
    }
    platform::JpegEncoder encoder;
    auto jpeg = encoder.encode(picture.plane(), 96);
    return jpeg ? std::move(jpeg.value()) : std::vector<std::uint8_t> {};
}

struct Figures {
    double fps = 0;
    double cpuPercent = 0;
};

Figures measure(testsupport::StreamReader &reader, pid_t extension, std::chrono::seconds length)
{
    reader.drain();
    const double cpuBefore = cpuSeconds(extension);
    const auto start = std::chrono::steady_clock::now();
    const std::size_t frames = reader.countFrames(length);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return { static_cast<double>(frames) / seconds, (cpuSeconds(extension) - cpuBefore) / seconds * 100 };
}

int run()
{
    const char *lengthSetting = std::getenv("HALVIO_BENCH_CAMERA_SECONDS");
    const std::chrono::seconds length(lengthSetting ? std::max(1, std::atoi(lengthSetting)) : 10);

    testsupport::CameraServiceSession session;
    const auto container = platform::appGroupContainer("group." + platform::build::suite(".desktop.camera"));
    if (!container) {
        std::printf("bench-halvio-camera: no App Group directory\n");
        return 1;
    }
    fs::create_directories(*container);
    const fs::path frameFile = *container / "latest-frame.jpg";
    const std::vector<std::uint8_t> jpeg = largeJpeg();

    testsupport::ChildProcess &extension = session.start("halvio-camera-extension", { HALVIO_CAMERA_EXTENSION_PATH });
    auto connection = camera::hardware::HardwareConnection::create("bench-halvio-camera");
    const auto device = testsupport::waitForDevice(*connection, "Halvio Camera", 10s);
    if (!device) {
        std::printf("bench-halvio-camera: Halvio Camera did not appear\n");
        return 1;
    }
    testsupport::StreamReader reader(connection, *device, device->streams.at(0).id);
    if (!reader.start() || !reader.next(3s)) {
        std::printf("bench-halvio-camera: no frames from Halvio Camera\n");
        return 1;
    }

    // The reference: no frame file, so the colour bars.
    reader.countFrames(1s);
    const Figures bars = measure(reader, extension.pid(), length);

    // The same camera with a frame file that stays as it is. Dated an hour
    // ahead, so that it stays fresh for the whole run without being touched.
    const fs::path next = *container / "next-frame";
    std::ofstream(next, std::ios::binary)
        .write(reinterpret_cast<const char *>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    fs::last_write_time(next, fs::file_time_type::clock::now() + 1h);
    fs::rename(next, frameFile);
    reader.countFrames(2s);
    const Figures unchanged = measure(reader, extension.pid(), length);

    std::printf("halvio_camera_unchanged_%.0fMB_frame_file fps %.1f extension_cpu_percent %.1f | reference: colour "
                "bars (no file) in this run fps %.1f extension_cpu_percent %.1f | target fps >= 22, cpu < 10 (over "
                "%lld s each)\n",
                static_cast<double>(jpeg.size()) / 1e6, unchanged.fps, unchanged.cpuPercent, bars.fps,
                bars.cpuPercent, static_cast<long long>(length.count()));
    return 0;
}

} // namespace

int main()
{
    try {
        return run();
    } catch (const std::exception &error) {
        std::printf("bench-halvio-camera: %s\n", error.what());
        return 1;
    }
}
