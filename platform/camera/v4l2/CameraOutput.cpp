/*
 * A worker thread takes the newest frame from a camera feed, converts it to the format the
 * loopback device holds and sends it there. update() and noteFrame() leave their data under mutex_
 * for that thread, which alone uses the feed, writer and converter. Each round reads the settings,
 * replaces the feed or asks for a format if needed, waits for a frame or a timeout, then may write
 * a picture or black.
 */
#include "platform/camera/v4l2/CameraOutput.h"

#include "platform/camera/v4l2/LoopbackWriter.h"
#include "platform/camera/v4l2/PublisherLog.h"
#include "platform/camera/v4l2/YuyvConverter.h"

#include <chrono>

namespace camera::v4l2 {

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// A camera silent for this long shows black instead of its last picture.
constexpr auto kSilenceBeforeBlack = 1s;
// How often a device that readers hold in an earlier format is asked again.
constexpr auto kFormatRetry = 2s;

// 30/1 gives 33,333,333 ns and 30000/1001 gives 33,366,666 ns. A zero numerator counts as 1 to
// avoid dividing by zero.
Clock::duration frameInterval(const DeviceFormat& format)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
        1'000'000'000LL * format.rateDenominator / std::max<uint32_t>(format.rateNumerator, 1)));
}

} // namespace

// The thread starts inside the initializer list and members are built in declaration order, so
// thread_ has to be declared after every member run() touches.
CameraOutput::CameraOutput(const feed::CameraSource& source, const LoopbackDevice& device)
    : source_(source), devicePath_(device.path), wanted_(source), thread_([this] { run(); })
{
}

CameraOutput::~CameraOutput()
{
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// run() never reads source_, which is written without the mutex, so calls to update() must not
// overlap.
void CameraOutput::update(const feed::CameraSource& source)
{
    source_ = source;
    {
        std::lock_guard lock(mutex_);
        wanted_ = source;
    }
    changed_.notify_all();
}

// Frames that come before the next round collapse into one flag, as run() takes only the latest.
void CameraOutput::noteFrame()
{
    {
        std::lock_guard lock(mutex_);
        frameArrived_ = true;
    }
    changed_.notify_all();
}

void CameraOutput::run()
{
    YuyvConverter converter;
    // Made again for a new stream of the same camera.
    std::unique_ptr<feed::CameraFeed> feed;
    std::unique_ptr<LoopbackWriter> writer;
    std::optional<DeviceFormat> asked;
    std::optional<DeviceFormat> held;
    Clock::time_point lastAsked;
    Clock::time_point lastPicture = Clock::now();
    Clock::time_point lastWrite;
    bool didLogHeldFormat = false;
    bool didLogWriteFailure = false;
    std::string name;

    // Callers return right after this, which ends the thread; later updates then have no effect.
    auto fail = [&](const std::string& why) {
        publisherLog().error("Cannot write camera \"" + name + "\" to " + devicePath_ + ": " + why);
        failed_ = true;
    };

    // Every path back to the loop test, continue included, must hold the lock, because the test
    // and the copies after it read shared members.
    std::unique_lock lock(mutex_);
    while (!quitting_) {
        const auto wanted = wanted_.format ? deviceFormatFor(*wanted_.format) : std::nullopt;
        const auto device = wanted_.device;
        const auto stream = wanted_.stream;
        name = wanted_.name;
        lock.unlock();

        if (!feed || feed->device() != device || feed->stream() != stream) {
            // Shut down without our lock: its thread may be waiting for it to say a frame came.
            feed.reset();
            feed = std::make_unique<feed::CameraFeed>(device, stream, name, "camera-v4l2", publisherLog(),
                                                      [this] { noteFrame(); });
            feed->setWanted(true);
        }

        const auto round = Clock::now();
        // A new format is asked for at once, the same one again every two seconds until the device
        // grants it.
        if (wanted && held != wanted && (wanted != asked || round - lastAsked >= kFormatRetry)) {
            // A device takes a new format only when no one has it open: our
            // own end is closed first, and readers holding the old one keep it.
            if (writer)
                writer->releaseFormat();
            writer.reset();
            std::string error;
            writer = LoopbackWriter::open(devicePath_, error);
            if (!writer)
                return fail(error);
            // Must be worked out before asked is overwritten. Readers that hold a format through
            // five retries cause one notice, not five.
            const bool retry = wanted == asked;
            asked = wanted;
            lastAsked = round;
            held = writer->configure(*wanted, error);
            if (!held)
                return fail(error);
            if (*held == *wanted) {
                publisherLog().notice("Writing camera \"" + name + "\" to " + devicePath_ + " as " + describe(*held));
                didLogHeldFormat = false;
            } else if (!retry || !didLogHeldFormat) {
                publisherLog().notice("Readers hold " + devicePath_ + " at " + describe(*held) + "; camera \"" + name
                                      + "\" is scaled to it until they close it, then written as "
                                      + describe(*wanted));
                didLogHeldFormat = true;
            }
        }

        const auto interval = held ? frameInterval(*held) : Clock::duration(100ms);
        lock.lock();
        changed_.wait_for(lock, interval, [this] { return quitting_ || frameArrived_; });
        const bool arrived = std::exchange(frameArrived_, false);
        if (quitting_ || !writer || !held)
            continue;
        lock.unlock();

        bool gone = false;
        std::string error;
        uint8_t* picture = writer->nextPicture(gone, error);
        if (!picture)
            return fail(error);
        bool drawn = false;
        if (arrived) {
            // The target is held, not wanted, as the device may still be in the earlier format. A
            // missing or unconvertible frame leaves lastPicture alone, so the silence keeps
            // counting.
            auto frame = feed->takeLatest();
            if (frame && frame->sample && frame->sample->imageBuffer()
                && converter.convert(*frame->sample->imageBuffer(), *held, picture)) {
                drawn = true;
                lastPicture = Clock::now();
            }
        }
        const auto now = Clock::now();
        // At 30 frames a second, black starts one second after the last picture and repeats about
        // every 33 ms. The lastWrite test keeps that pace when unconvertible frames end the wait
        // early.
        if (!drawn && now - lastPicture >= kSilenceBeforeBlack && now - lastWrite >= interval) {
            YuyvConverter::fillBlack(*held, picture);
            drawn = true;
        }
        if (drawn) {
            // A failure without gone is logged once until a write succeeds, and the loop carries
            // on.
            if (writer->sendPicture(gone, error)) {
                lastWrite = now;
                didLogWriteFailure = false;
            } else if (gone) {
                return fail(error);
            } else if (!didLogWriteFailure) {
                publisherLog().error("Camera \"" + name + "\" on " + devicePath_ + ": " + error);
                didLogWriteFailure = true;
            }
        }
        lock.lock();
    }
    lock.unlock();
    // Stopped on purpose: the device may drop its format once readers close it.
    if (writer)
        writer->releaseFormat();
}

} // namespace camera::v4l2
