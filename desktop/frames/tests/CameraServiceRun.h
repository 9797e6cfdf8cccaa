#pragma once

#include <platform/camera/client/HardwareObjects.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace camera::hardware {
class HardwareConnection;
}

namespace halvio::test {

// A private camera service for one test: its own runtime, state and App Group directories (set in
// the environment, which the service and its extensions inherit), approving activations itself.
class CameraServiceRun {
public:
    // Starts the service and activates the given extension directories, waiting for each device.
    struct Extension {
        std::string directory;
        std::string deviceName;
    };
    explicit CameraServiceRun(const std::vector<Extension> &extensions = {});
    ~CameraServiceRun();
    CameraServiceRun(const CameraServiceRun &) = delete;
    CameraServiceRun &operator=(const CameraServiceRun &) = delete;

    // Activates one more extension and waits until its device is published.
    void activate(const Extension &extension);

    // A new connection of this process to the service.
    std::shared_ptr<camera::hardware::HardwareConnection> connect() const;
    std::optional<camera::hardware::ObjectID> findDevice(const std::string &name) const;
    std::optional<camera::hardware::ObjectID> waitForDevice(const std::string &name,
                                                            std::chrono::milliseconds timeout) const;
    // The Halvio Camera App Group container of this run.
    std::filesystem::path appGroupContainer() const;

private:
    std::filesystem::path root_;
    pid_t pid_ = -1;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
    std::shared_ptr<camera::hardware::HardwareConnection> connection_;
};

// The extensions of this build: the two cameras, and a probe published as "TIRNELO" whose sink
// reports what it received (device properties 'fdur': the time scale of the last sample's
// duration, 'fcnt': the number of samples), in a two-stream and a three-stream variant.
CameraServiceRun::Extension tirneloExtension();
CameraServiceRun::Extension halvioCameraExtension();
CameraServiceRun::Extension sinkProbeExtension();
CameraServiceRun::Extension threeStreamProbeExtension();

// One picture read from a camera's first (source) stream, BGRA with tightly packed rows.
struct CameraPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;

    const std::uint8_t *pixel(int x, int y) const { return bgra.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
};

// Reads the device's pictures, on a connection of its own, until one satisfies `wanted`; nothing
// when none did in time.
std::optional<CameraPicture> readPicture(const CameraServiceRun &run, camera::hardware::ObjectID device,
                                         const std::function<bool(const CameraPicture &)> &wanted,
                                         std::chrono::milliseconds timeout);

// Polls `condition` until it holds or the time is up; its last answer.
bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds timeout);

} // namespace halvio::test
