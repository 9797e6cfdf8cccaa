#include "CameraServiceRun.h"

#include "halvio/frames/HalvioCameraFrameRouter.h"

#include <platform/appgroup/AppGroup.h>
#include <platform/camera/client/BufferQueue.h>
#include <platform/camera/client/HardwareConnection.h>

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace halvio::test {

namespace {

using namespace std::chrono_literals;
using camera::hardware::ObjectID;

constexpr auto kStartTimeout = 5s;
constexpr auto kDeviceTimeout = 5s;
constexpr auto kStopTimeout = 5s;

std::string text(camera::hardware::HardwareConnection &connection, ObjectID object, std::uint32_t selector)
{
    std::uint32_t size = 0;
    if (connection.getPropertyDataSize(object, { selector }, size) != camera::Status::noError || size > 4096)
        return {};
    std::string value(size, '\0');
    std::uint32_t used = 0;
    if (connection.getPropertyData(object, { selector }, size, used, value.data()) != camera::Status::noError)
        return {};
    value.resize(std::min(used, size));
    return value;
}

std::vector<ObjectID> objects(camera::hardware::HardwareConnection &connection, ObjectID object,
                              std::uint32_t selector)
{
    std::uint32_t size = 0;
    if (connection.getPropertyDataSize(object, { selector }, size) != camera::Status::noError || size > 4096)
        return {};
    std::vector<ObjectID> list(size / sizeof(ObjectID));
    std::uint32_t used = 0;
    if (connection.getPropertyData(object, { selector }, size, used, list.data()) != camera::Status::noError)
        return {};
    list.resize(std::min<std::size_t>(list.size(), used / sizeof(ObjectID)));
    return list;
}

void runToCompletion(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    gchar *output = nullptr;
    gchar *errors = nullptr;
    gint status = 0;
    GError *error = nullptr;
    const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &output,
                                  &errors, &status, &error);
    const std::string printed = std::string(output ? output : "") + (errors ? errors : "");
    g_free(output);
    g_free(errors);
    if (!ran) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error(arguments[0] + ": " + message);
    }
    if (!g_spawn_check_wait_status(status, nullptr))
        throw std::runtime_error(arguments[0] + " " + arguments[1] + " failed: " + printed);
}

} // namespace

CameraServiceRun::CameraServiceRun(const std::vector<Extension> &extensions)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "halvio-camera-run-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directory(root_ / "run");
    std::filesystem::create_directory(root_ / "xdg");
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
    std::filesystem::permissions(root_ / "xdg", std::filesystem::perms::owner_all);

    const std::pair<const char *, std::string> environment[] = {
        { "HALVIO_CAMERA_RUNTIME_DIR", (root_ / "run").string() },
        { "HALVIO_CAMERA_STATE_DIR", (root_ / "state").string() },
        { "XDG_RUNTIME_DIR", (root_ / "xdg").string() },
        { "HALVIO_CAMERA_AUTO_APPROVE", "1" },
    };
    for (const auto &[name, value] : environment) {
        const char *previous = g_getenv(name);
        savedEnvironment_.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
        g_setenv(name, value.c_str(), TRUE);
    }

    char *argv[] = { const_cast<char *>(CAMERA_SERVICE_PATH), nullptr };
    GError *error = nullptr;
    GPid pid = 0;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error)) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("camera-service did not start: " + message);
    }
    pid_ = pid;
    connection_ = connect();
    if (!connection_->waitUntilConnected(static_cast<int>(std::chrono::milliseconds(kStartTimeout).count())))
        throw std::runtime_error("camera-service did not accept a connection");
    for (const Extension &extension : extensions)
        activate(extension);
}

CameraServiceRun::~CameraServiceRun()
{
    connection_.reset();
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    for (const auto &[name, value] : savedEnvironment_) {
        if (value)
            g_setenv(name.c_str(), value->c_str(), TRUE);
        else
            g_unsetenv(name.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void CameraServiceRun::activate(const Extension &extension)
{
    runToCompletion({ CAMERA_SERVICE_PATH, "activate", extension.directory });
    if (!waitForDevice(extension.deviceName, kDeviceTimeout))
        throw std::runtime_error("the device " + extension.deviceName + " did not appear");
}

std::shared_ptr<camera::hardware::HardwareConnection> CameraServiceRun::connect() const
{
    return camera::hardware::HardwareConnection::create("frames-test");
}

std::optional<ObjectID> CameraServiceRun::findDevice(const std::string &name) const
{
    for (ObjectID device : objects(*connection_, camera::hardware::kSystemObject, camera::hardware::kPropertyDevices))
        if (text(*connection_, device, camera::hardware::kPropertyName) == name)
            return device;
    return std::nullopt;
}

std::optional<ObjectID> CameraServiceRun::waitForDevice(const std::string &name,
                                                        std::chrono::milliseconds timeout) const
{
    std::optional<ObjectID> device;
    eventually([&] { return (device = findDevice(name)).has_value(); }, timeout);
    return device;
}

std::filesystem::path CameraServiceRun::appGroupContainer() const
{
    return platform::appGroupContainer(halvioCameraAppGroup()).value();
}

CameraServiceRun::Extension tirneloExtension()
{
    return { TIRNELO_EXTENSION_DIR, "Tirnelo" };
}

CameraServiceRun::Extension halvioCameraExtension()
{
    return { HALVIO_CAMERA_EXTENSION_DIR, "Halvio Camera" };
}

CameraServiceRun::Extension sinkProbeExtension()
{
    return { PROBE_EXTENSION_DIR, "TIRNELO" };
}

CameraServiceRun::Extension threeStreamProbeExtension()
{
    return { THREE_STREAM_PROBE_EXTENSION_DIR, "TIRNELO" };
}

std::optional<CameraPicture> readPicture(const CameraServiceRun &run, ObjectID device,
                                         const std::function<bool(const CameraPicture &)> &wanted,
                                         std::chrono::milliseconds timeout)
{
    // A reader of its own each time: a connection that stopped a stream does not receive it again.
    const std::shared_ptr<camera::hardware::HardwareConnection> reader = run.connect();
    camera::hardware::HardwareConnection &connection = *reader;
    const std::vector<ObjectID> streams = objects(connection, device, camera::hardware::kPropertyStreams);
    if (streams.empty())
        return std::nullopt;
    std::shared_ptr<camera::hardware::BufferQueue> queue;
    if (connection.copyBufferQueue(streams[0], {}, queue) != camera::Status::noError || !queue)
        return std::nullopt;
    if (connection.startStream(device, streams[0]) != camera::Status::noError)
        return std::nullopt;

    std::optional<CameraPicture> found;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!found && std::chrono::steady_clock::now() < deadline) {
        std::optional<camera::hardware::QueuedFrame> frame = queue->dequeue(50ms);
        if (!frame || !frame->sample || !frame->sample->imageBuffer())
            continue;
        media::PixelBuffer &buffer = *frame->sample->imageBuffer();
        if (buffer.pixelFormat() != media::kPixelFormatBGRA || buffer.lock(media::LockFlags::readOnly) != media::BufferStatus::success)
            continue;
        CameraPicture picture { static_cast<int>(buffer.width()), static_cast<int>(buffer.height()), {} };
        picture.bgra.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
        for (int y = 0; y < picture.height; ++y)
            std::memcpy(picture.bgra.data() + static_cast<std::size_t>(y) * picture.width * 4,
                        buffer.baseAddress() + static_cast<std::size_t>(y) * buffer.bytesPerRow(),
                        static_cast<std::size_t>(picture.width) * 4);
        buffer.unlock(media::LockFlags::readOnly);
        if (wanted(picture))
            found = std::move(picture);
    }
    connection.stopStream(device, streams[0]);
    return found;
}

bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace halvio::test
