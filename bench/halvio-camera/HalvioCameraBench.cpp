// bench-halvio-camera: Halvio Camera's frame rate and the CPU of its
// extension process while a large frame file is renewed twice a second (a
// 10 MB one, then a 7000 x 7000 one of about 45 MB), beside the same camera
// showing its colour bars (no frame file) in the same run. A camera service
// of its own in a private directory; prints figures, gates nothing.
// HALVIO_BENCH_CAMERA_SECONDS sets each measurement's length (10).
#include "platform/appgroup/AppGroup.h"
#include "platform/image/BgraImage.h"
#include "platform/image/JpegEncoder.h"
#include "platform/settings/BuildSettings.h"
#include "tests/support/CameraProbe.h"
#include "tests/support/CameraServiceSession.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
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

// Noise, which compresses badly: 3200x2400 at quality 96 is about 10 MB,
// 7000x7000 at quality 90 about 45 MB.
std::vector<std::uint8_t> noiseJpeg(int width, int height, int quality)
{
    platform::BgraImage picture(width, height);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < picture.byteCount(); ++i) {
        state = state * 1664525u + 1013904223u;
        picture.data()[i] = static_cast<std::uint8_t>(state >> 24);
    }
    platform::JpegEncoder encoder;
    auto jpeg = encoder.encode(picture.plane(), quality);
    return jpeg ? std::move(jpeg.value()) : std::vector<std::uint8_t> {};
}

// Writes the file anew, as the desktop app does, every 0.5 s while it exists.
class Renewal {
public:
    Renewal(const fs::path &file, const std::vector<std::uint8_t> &content)
        : thread_([this, file, &content] {
              std::unique_lock lock(mutex_);
              do {
                  const fs::path next = file.parent_path() / "next-frame";
                  std::ofstream(next, std::ios::binary)
                      .write(reinterpret_cast<const char *>(content.data()),
                             static_cast<std::streamsize>(content.size()));
                  fs::rename(next, file);
              } while (!stopped_.wait_for(lock, 500ms, [this] { return stop_; }));
          })
    {
    }
    ~Renewal()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_; // guards stop_
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
};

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

    struct Size {
        int width, height, quality;
    };
    for (const Size size : { Size { 3200, 2400, 96 }, Size { 7000, 7000, 90 } }) {
        const std::vector<std::uint8_t> jpeg = noiseJpeg(size.width, size.height, size.quality);
        Figures renewed;
        {
            const Renewal renewal(frameFile, jpeg);
            reader.countFrames(2s);
            renewed = measure(reader, extension.pid(), length);
        }
        fs::remove(frameFile);
        std::printf("halvio_camera_%dx%d_%.0fMB_frame_file_renewed_every_0.5s fps %.1f extension_cpu_percent %.1f | "
                    "reference: colour bars (no file) in this run fps %.1f extension_cpu_percent %.1f | target fps "
                    ">= 22 (over %lld s each)\n",
                    size.width, size.height, static_cast<double>(jpeg.size()) / 1e6, renewed.fps,
                    renewed.cpuPercent, bars.fps, bars.cpuPercent, static_cast<long long>(length.count()));
    }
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
