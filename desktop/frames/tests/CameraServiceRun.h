#pragma once

#include "tests/support/CameraProbe.h"
#include "tests/support/CameraServiceSession.h"
#include "tests/support/Eventually.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvio::test {

// A camera extension of this build and the device it publishes.
struct CameraExtension {
    std::string executable;
    std::string deviceName;
};

// The two cameras, and a probe published as "TIRNELO" whose sink reports what it received (device
// properties 'fdur': the time scale of the last sample's duration, 'fcnt': the number of samples),
// in a two-stream and a three-stream variant.
CameraExtension tirneloExtension();
CameraExtension halvioCameraExtension();
CameraExtension sinkProbeExtension();
CameraExtension threeStreamProbeExtension();

// A camera service of the test's own (its private directory is also XDG_RUNTIME_DIR, so the App
// Group container is private too) with some of the extensions above running.
class CameraServiceRun {
public:
    explicit CameraServiceRun(const std::vector<CameraExtension> &extensions = {});

    // Starts one more extension and waits until its device is published.
    testsupport::ChildProcess &start(const CameraExtension &extension);

    // A new connection of this process to the service.
    std::shared_ptr<camera::hardware::HardwareConnection> connect() const;
    // The connection the run itself reads pictures through.
    const std::shared_ptr<camera::hardware::HardwareConnection> &connection() const { return connection_; }
    // The published device of that name; throws when there is none.
    testsupport::PublishedDevice device(const std::string &name) const;
    std::filesystem::path appGroupContainer() const;

private:
    testsupport::CameraServiceSession session_;
    std::shared_ptr<camera::hardware::HardwareConnection> connection_;
};

// One picture from a camera's first stream, BGRA with tightly packed rows.
struct CameraPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;

    const std::uint8_t *pixel(int x, int y) const { return bgra.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
};

// Reads the camera's pictures, on the run's connection, until one satisfies `wanted`; nothing
// when none did in time.
std::optional<CameraPicture> readPicture(const CameraServiceRun &run, const testsupport::PublishedDevice &device,
                                         const std::function<bool(const CameraPicture &)> &wanted,
                                         std::chrono::milliseconds timeout);

using testsupport::eventually;

} // namespace halvio::test
