/*
 * Runs camera extensions against a camera service private to the test and reads back the pictures
 * they show. Constructing a run opens a connection and then starts the extensions in turn, each
 * having to publish its device before the next one starts. A test then looks a device up by name
 * and hands it to readPicture, which copies frames out of the device's first stream until one
 * satisfies the test's predicate.
 */
#include "CameraServiceRun.h"

#include "halvio/frames/HalvioCameraFrameRouter.h"

#include <platform/appgroup/AppGroup.h>

#include <cstring>
#include <stdexcept>

namespace halvio::test {

namespace {

using namespace std::chrono_literals;

// Applies to each wait separately: three extensions may take up to 15 s to start.
constexpr auto kDeviceTimeout = 5s;

std::optional<CameraPicture> copyPicture(const camera::hardware::QueuedFrame &frame)
{
    // The lock is tried last, so an early return never leaves a buffer locked.
    media::PixelBuffer *buffer = frame.sample ? frame.sample->imageBuffer().get() : nullptr;
    if (!buffer || buffer->pixelFormat() != media::kPixelFormatBGRA
        || buffer->lock(media::LockFlags::readOnly) != media::BufferStatus::success)
        return std::nullopt;
    CameraPicture picture { static_cast<int>(buffer->width()), static_cast<int>(buffer->height()), {} };
    const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * 4;
    picture.bgra.resize(rowBytes * picture.height);
    // Rows are copied one by one because the buffer's stride may exceed the packed row: 1280
    // pixels need 5120 bytes, whatever bytesPerRow is.
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(picture.bgra.data() + y * rowBytes, buffer->baseAddress() + y * buffer->bytesPerRow(), rowBytes);
    buffer->unlock(media::LockFlags::readOnly);
    return picture;
}

} // namespace

CameraExtension tirneloExtension()
{
    return { TIRNELO_EXTENSION_PATH, "Tirnelo" };
}

CameraExtension halvioCameraExtension()
{
    return { HALVIO_CAMERA_EXTENSION_PATH, "Halvio Camera" };
}

CameraExtension sinkProbeExtension()
{
    // The sink compares names ignoring letter case, so it matches this device as it does
    // "Tirnelo".
    return { SINK_PROBE_EXTENSION_PATH, "TIRNELO" };
}

CameraExtension threeStreamProbeExtension()
{
    return { THREE_STREAM_PROBE_EXTENSION_PATH, "TIRNELO" };
}

// connection_ is declared after session_, so the session exists before connect() runs.
CameraServiceRun::CameraServiceRun(const std::vector<CameraExtension> &extensions)
    : connection_(connect())
{
    for (const CameraExtension &extension : extensions)
        start(extension);
}

testsupport::ChildProcess &CameraServiceRun::start(const CameraExtension &extension)
{
    auto &process = session_.start(extension.deviceName, { extension.executable });
    if (!testsupport::waitForDevice(*connection_, extension.deviceName, kDeviceTimeout))
        throw std::runtime_error("the camera " + extension.deviceName + " did not appear");
    return process;
}

std::shared_ptr<camera::hardware::HardwareConnection> CameraServiceRun::connect() const
{
    return camera::hardware::HardwareConnection::create("frames-test");
}

testsupport::PublishedDevice CameraServiceRun::device(const std::string &name) const
{
    std::optional<testsupport::PublishedDevice> device = testsupport::waitForDevice(*connection_, name, kDeviceTimeout);
    if (!device)
        throw std::runtime_error("no camera named " + name);
    return *device;
}

std::filesystem::path CameraServiceRun::appGroupContainer() const
{
    // Throws when there is no container.
    return platform::appGroupContainer(halvioCameraAppGroup()).value();
}

std::optional<CameraPicture> readPicture(const CameraServiceRun &run, const testsupport::PublishedDevice &device,
                                         const std::function<bool(const CameraPicture &)> &wanted,
                                         std::chrono::milliseconds timeout)
{
    if (device.streams.empty())
        return std::nullopt;
    testsupport::StreamReader reader(run.connection(), device, device.streams[0].id);
    if (!reader.start())
        return std::nullopt;
    std::optional<CameraPicture> found;
    reader.nextWhere(
        [&](const camera::hardware::QueuedFrame &frame) {
            // A frame that cannot be copied counts as unwanted, and reading goes on.
            std::optional<CameraPicture> picture = copyPicture(frame);
            if (picture && wanted(*picture))
                found = std::move(picture);
            return found.has_value();
        },
        timeout);
    reader.stop();
    return found;
}

} // namespace halvio::test
