// The client side of a ServiceLink: answers, frames for readers' queues,
// sink queue bookkeeping, and restarting this client's streams after the
// service comes back.
#pragma once

#include "platform/camera/client/BufferQueue.h"
#include "platform/camera/link/ServiceLink.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace camera::hardware {

class ClientLink : public ServiceLink {
public:
    explicit ClientLink(std::string name);
    ~ClientLink() override;

    Status property(protocol::PropertyOperation operation, ObjectID object, const PropertyAddress& address,
                    std::vector<uint8_t> data, std::vector<uint8_t>& answer);
    Status streamAction(protocol::StreamAction action, ObjectID device, ObjectID stream);
    void attachQueue(ObjectID stream, const std::shared_ptr<BufferQueue>& queue);
    bool isStarted(ObjectID stream);
    bool enqueueSinkFrame(ObjectID stream, const std::shared_ptr<media::SampleBuffer>& sample, uint64_t clientSequence);

protected:
    void connected() override;
    void received(protocol::Message& message) override;
    void disconnected() override;

private:
    std::shared_ptr<BufferQueue> queueFor(ObjectID stream);
    void restartStreams();

    std::mutex mutex_;
    std::map<ObjectID, std::weak_ptr<BufferQueue>> queues_;
    // (device, stream) pairs this client started and has not stopped.
    std::set<std::pair<ObjectID, ObjectID>> started_;
    // Streams of started_ whose extension went away: not started until a
    // restart succeeds.
    std::set<ObjectID> away_;
    std::set<std::pair<ObjectID, ObjectID>> toRestart_;
    std::map<uint32_t, std::pair<ObjectID, ObjectID>> restartRequests_;
};

} // namespace camera::hardware
