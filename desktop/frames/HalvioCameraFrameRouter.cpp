/*
 * Passes submitted frames to an optional second sink and writes the newest one as a JPEG into an
 * App Group container. Both submit overloads end in store, which keeps a single pending frame and
 * schedules at most one drain; the drain encodes raw pixels where needed and publishes until the
 * slot is empty. lock_ guards the slot and the scheduled flag, and hookLock_ guards the hook. The
 * encoder and the log flags have no lock and are touched only in queue tasks, so the queue must
 * run one task at a time.
 */
#include "halvio/frames/HalvioCameraFrameRouter.h"

#include "FramesLog.h"
#include "halvio/frames/TirneloFrameSink.h"

#include <platform/appgroup/AppGroup.h>
#include <platform/dispatch/SerialQueue.h>
#include <platform/dispatch/Task.h>
#include <platform/settings/BuildSettings.h>

#include <utility>

namespace halvio {

namespace {

constexpr const char *kMissingContainerMessage =
    "Halvio Camera App Group is unavailable; native camera frame forwarding is disabled for this build.";
constexpr const char *kWriteFailurePrefix = "Halvio could not publish a frame to its camera App Group: ";
constexpr const char *kEncodingFailure = "the captured picture could not be encoded as JPEG";

std::optional<std::filesystem::path> frameFileIn(const std::optional<std::filesystem::path> &container)
{
    if (!container)
        return std::nullopt;
    return *container / kFrameFileName;
}

} // namespace

std::string halvioCameraAppGroup()
{
    return "group." + platform::build::suite(".desktop.camera");
}

std::shared_ptr<HalvioCameraFrameRouter> HalvioCameraFrameRouter::create(
    std::shared_ptr<TirneloFrameSink> compatibilitySink)
{
    return create(std::move(compatibilitySink), platform::appGroupContainer(halvioCameraAppGroup()),
                  std::make_shared<platform::SerialQueue>(platform::build::suite(".camera-frame-router")));
}

std::shared_ptr<HalvioCameraFrameRouter> HalvioCameraFrameRouter::create(
    std::shared_ptr<TirneloFrameSink> compatibilitySink, std::optional<std::filesystem::path> containerDirectory,
    std::shared_ptr<platform::Queue> queue)
{
    return std::shared_ptr<HalvioCameraFrameRouter>(
        new HalvioCameraFrameRouter(std::move(compatibilitySink), std::move(containerDirectory), std::move(queue)));
}

// writer_ is built from appGroupFrameURL_, so the class must declare that member first: members
// are initialised in declaration order, whatever the order here.
HalvioCameraFrameRouter::HalvioCameraFrameRouter(std::shared_ptr<TirneloFrameSink> compatibilitySink,
                                                 std::optional<std::filesystem::path> containerDirectory,
                                                 std::shared_ptr<platform::Queue> queue)
    : appGroupFrameURL_(frameFileIn(containerDirectory))
    , compatibilitySink_(std::move(compatibilitySink))
    , queue_(std::move(queue))
    , writer_(appGroupFrameURL_ ? std::optional<FrameFileWriter>(*appGroupFrameURL_) : std::nullopt)
{
}

// The drain holds hookLock_ while the hook runs, so this waits for a running hook to finish, and a
// hook must not call it.
void HalvioCameraFrameRouter::setWriteHook(WriteHook hook)
{
    std::lock_guard guard(hookLock_);
    writeHook_ = std::move(hook);
}

void HalvioCameraFrameRouter::submit(JpegBytes jpegData, std::int64_t width, std::int64_t height,
                                     std::int64_t fps)
{
    if (isEmpty(jpegData))
        return;
    // The size and rate go to this sink alone; the frame file gets only the picture.
    if (compatibilitySink_)
        compatibilitySink_->submit(jpegData, width, height, fps);
    store(PendingFrame{std::move(jpegData), {}});
}

void HalvioCameraFrameRouter::submit(CapturedPicture picture, std::int64_t width, std::int64_t height,
                                     std::int64_t fps)
{
    if (!picture.pixels || picture.pixels->empty())
        return;
    if (compatibilitySink_)
        compatibilitySink_->submit(picture.pixels, width, height, fps);
    // The null JPEG marks a frame that writeLatestFrame still has to encode.
    store(PendingFrame{nullptr, std::move(picture)});
}

void HalvioCameraFrameRouter::store(PendingFrame frame)
{
    {
        std::lock_guard guard(lock_);
        pendingFrame_ = std::move(frame);
        // The scheduled drain will find the replacement. If B and then C arrive while A is being
        // written, C overwrites B and is written next.
        if (writeScheduled_)
            return;
        writeScheduled_ = true;
    }
    queue_->async(platform::weakTask(weak_from_this(),
                                     [](HalvioCameraFrameRouter &router) { router.writeLatestFrame(); }));
}

void HalvioCameraFrameRouter::releaseCaptureMemory()
{
    // Behind any write already scheduled, which still needs the encoder's state.
    queue_->async(platform::weakTask(weak_from_this(),
                                     [](HalvioCameraFrameRouter &router) { router.encoder_.release(); }));
}

void HalvioCameraFrameRouter::flush()
{
    queue_->sync([] {});
}

void HalvioCameraFrameRouter::writeLatestFrame()
{
    for (;;) {
        std::optional<PendingFrame> pending;
        {
            std::lock_guard guard(lock_);
            pending = std::exchange(pendingFrame_, std::nullopt);
            // Cleared under the same lock that submit() checks, so a frame stored after this point
            // schedules a task of its own.
            if (!pending) {
                writeScheduled_ = false;
                return;
            }
        }
        // A null result here means the frame came as raw pixels.
        JpegBytes frame = std::move(pending->jpegData);
        if (!frame) {
            std::optional<std::vector<std::uint8_t>> encoded = encodeCapturedPicture(pending->picture, encoder_);
            // Lets go of the captured pixels before the slower file write.
            pending.reset();
            if (!encoded || encoded->empty()) {
                reportWriteFailure(kEncodingFailure);
                // Moves on to the next frame instead of returning: a return here would leave
                // writeScheduled_ set, and no later frame would schedule a drain.
                continue;
            }
            frame = makeJpegBytes(std::move(*encoded));
        }
        {
            std::lock_guard guard(hookLock_);
            if (writeHook_)
                writeHook_(*frame);
        }
        publish(*frame);
    }
}

void HalvioCameraFrameRouter::publish(std::span<const std::uint8_t> frame)
{
    if (!writer_) {
        // Nothing resets this flag, so a missing container is logged once per router.
        if (!didLogMissingContainer_) {
            framesLog().error(kMissingContainerMessage);
            didLogMissingContainer_ = true;
        }
        return;
    }
    if (std::optional<std::string> error = writer_->write(frame)) {
        reportWriteFailure(*error);
        return;
    }
    // A successful write re-arms the log, so the next run of failures is reported again.
    didLogWriteFailure_ = false;
}

void HalvioCameraFrameRouter::reportWriteFailure(const std::string &error)
{
    // Encoding and writing share this flag: after one kind of failure is logged, the other stays
    // silent too until a write succeeds.
    if (didLogWriteFailure_)
        return;
    framesLog().error(kWriteFailurePrefix + error);
    didLogWriteFailure_ = true;
}

} // namespace halvio
