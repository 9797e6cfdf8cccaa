/*
 * Carries a client's property calls and stream starts and stops to the service, and routes what
 * the link receives to the buffer queue of the stream concerned. Started streams are remembered as
 * (device, stream) pairs, so they can be started again after a new connection or after their
 * extension went away. Those restarts are sent without waiting, and received() matches their
 * replies by request id. mutex_ guards the queue map and the stream sets; it is not recursive, so
 * code holding it must not call queueFor() or restartStreams().
 */
#include "platform/camera/client/ClientLink.h"

#include "platform/media/Time.h"

#include <cstring>
#include <unistd.h>

namespace camera::hardware {

using namespace camera::protocol;

ClientLink::ClientLink(std::string name) : ServiceLink(Role::client, std::move(name)) {}

ClientLink::~ClientLink()
{
    // Stopped here and not left to the base destructor, because by then this class's overrides and
    // maps would already be gone.
    stop();
}

Status ClientLink::property(PropertyOperation operation, ObjectID object, const PropertyAddress& address,
                            std::vector<uint8_t> data, std::vector<uint8_t>& answer)
{
    uint32_t requestId = 0;
    auto reply = call(PropertyRequest{0, operation, object, address.selector, address.scope, address.element,
                                      std::move(data)},
                      requestId);
    if (!reply)
        return isConnected() ? Status::unspecified : Status::notRunning;
    // Filled for a failing status too, so callers check the status before using the answer.
    // Without a reply it stays untouched.
    answer = std::move(reply->data);
    return statusFromWire(reply->status);
}

Status ClientLink::streamAction(StreamAction action, ObjectID device, ObjectID stream)
{
    uint32_t requestId = 0;
    auto reply = call(DeviceStreamRequest{0, action, device, stream}, requestId);
    if (!reply)
        return isConnected() ? Status::unspecified : Status::notRunning;
    Status status = statusFromWire(reply->status);
    std::lock_guard lock(mutex_);
    // A start is remembered only when it succeeded, but an answered stop is forgotten whatever its
    // status, so that a refused stop does not bring the stream back on the next connection.
    if (action == StreamAction::start && status == Status::noError) {
        started_.insert({device, stream});
        away_.erase(stream);
    } else if (action == StreamAction::stop) {
        started_.erase({device, stream});
        toRestart_.erase({device, stream});
        away_.erase(stream);
    }
    return status;
}

void ClientLink::attachQueue(ObjectID stream, const std::shared_ptr<BufferQueue>& queue)
{
    std::lock_guard lock(mutex_);
    // Held weakly: the reader owns the queue. A second queue for the same stream takes the place
    // of the first.
    queues_[stream] = queue;
}

std::shared_ptr<BufferQueue> ClientLink::queueFor(ObjectID stream)
{
    std::lock_guard lock(mutex_);
    auto found = queues_.find(stream);
    if (found == queues_.end())
        return nullptr;
    // The strong pointer keeps the queue alive for the caller after the mutex is released. Entries
    // whose queue has died are dropped here, on the next lookup.
    auto queue = found->second.lock();
    if (!queue)
        queues_.erase(found);
    return queue;
}

bool ClientLink::isStarted(ObjectID stream)
{
    std::lock_guard lock(mutex_);
    if (away_.contains(stream))
        return false;
    // The pairs are ordered by device first, so finding a stream alone takes a scan.
    for (const auto& [device, started] : started_) {
        if (started == stream)
            return true;
    }
    return false;
}

bool ClientLink::enqueueSinkFrame(ObjectID stream, const std::shared_ptr<media::SampleBuffer>& sample,
                                  uint64_t clientSequence)
{
    // The sample must carry an image buffer: its format and size go into the message next to the
    // timing.
    const auto& image = sample->imageBuffer();
    SampleInfo info{image->pixelFormat(),           image->width(),            image->height(), sample->duration(),
                    sample->presentationTimeStamp(), sample->decodeTimeStamp(), sample->dataIsReady()};
    return sendFrame(
        image,
        [&](const BufferRef& ref) -> Message { return EnqueueSinkFrame{stream, ref, info, clientSequence}; }, false);
}

void ClientLink::connected()
{
    {
        std::lock_guard lock(mutex_);
        // A new connection knows none of the earlier starts, so the whole set is queued and not
        // just the streams that were away. The lock ends before restartStreams(), which takes it
        // again.
        toRestart_ = started_;
    }
    restartStreams();
}

void ClientLink::restartStreams()
{
    // Asynchronous: answers arrive on this very thread.
    std::lock_guard lock(mutex_);
    for (const auto& [device, stream] : toRestart_) {
        uint32_t requestId = nextRequestId();
        // Noted before sending, so that received() can tell this reply from others and knows which
        // pair it belongs to.
        restartRequests_[requestId] = {device, stream};
        send(DeviceStreamRequest{requestId, StreamAction::start, device, stream});
    }
    toRestart_.clear();
}

void ClientLink::disconnected()
{
    std::vector<std::shared_ptr<BufferQueue>> queues;
    {
        std::lock_guard lock(mutex_);
        // Replies to these requests can no longer come. started_ is kept, since connected() builds
        // the next round of restarts from it.
        restartRequests_.clear();
        for (auto& [stream, weak] : queues_) {
            if (auto queue = weak.lock())
                queues.push_back(queue);
        }
    }
    // Cleared from a list of strong pointers, so that no queue code runs while mutex_ is held.
    for (auto& queue : queues)
        queue->clear();
}

void ClientLink::received(Message& message)
{
    if (auto* frame = std::get_if<Frame>(&message)) {
        auto queue = queueFor(frame->streamId);
        auto pixels = queue ? wrapFrame(frame->frame) : nullptr;
        if (!pixels) {
            // Nobody will read this frame, so its token goes back to the service at once.
            send(ReleaseFrame{frame->frame.token});
            return;
        }
        const auto& sample = frame->frame.sample;
        auto created = media::SampleBuffer::create(pixels, media::VideoFormatDescription::forImageBuffer(*pixels),
                                                   {sample.duration, sample.presentationTime, sample.decodeTime},
                                                   sample.dataReady);
        if (!created.sample)
            return;
        queue->frameArrived({created.sample, frame->frame.sequence, frame->frame.discontinuity,
                             frame->frame.hostTimeNs, media::hostTimeNanoseconds()});
    } else if (auto* done = std::get_if<SinkFrameDone>(&message)) {
        if (auto queue = queueFor(done->streamId))
            queue->entryDone(done->clientSequence, done->consumed);
    } else if (auto* scheduled = std::get_if<ScheduledOutputChanged>(&message)) {
        if (auto queue = queueFor(scheduled->streamId))
            queue->scheduledOutputChanged(scheduled->sequence, scheduled->hostTimeNs);
    } else if (auto* gone = std::get_if<StreamGone>(&message)) {
        // Started again as soon as the stream is back (objects change then).
        std::shared_ptr<BufferQueue> queue = queueFor(gone->streamId);
        {
            std::lock_guard lock(mutex_);
            for (const auto& pair : started_) {
                if (pair.second == gone->streamId) {
                    // The pair stays in started_, as the client has not stopped it; away_ alone
                    // makes isStarted() answer false meanwhile.
                    away_.insert(pair.second);
                    toRestart_.insert(pair);
                }
            }
        }
        if (queue)
            queue->clear();
    } else if (auto* reply = std::get_if<Reply>(&message)) {
        std::lock_guard lock(mutex_);
        auto found = restartRequests_.find(reply->requestId);
        if (found == restartRequests_.end())
            return;
        // A failed restart is queued again only if the pair is still in started_: a stop that came
        // in between wins. Success ends the stream's time in away_.
        auto pair = found->second;
        restartRequests_.erase(found);
        // The stream's extension may not be back yet: try again when the
        // objects change.
        if (reply->status != 0 && started_.contains(pair))
            toRestart_.insert(pair);
        else if (reply->status == 0)
            away_.erase(pair.second);
    } else if (std::holds_alternative<ObjectsChanged>(message)) {
        // Sends only what is waiting in toRestart_, so with nothing waiting the change costs no
        // request.
        restartStreams();
    }
}

} // namespace camera::hardware
