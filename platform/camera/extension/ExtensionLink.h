// The extension side of a ServiceLink: publishes the provider's devices and
// streams on every (re)connection and turns the service's requests into
// calls of the provider's, devices' and streams' sources.
#pragma once

#include "platform/camera/extension/Provider.h"
#include "platform/camera/link/ServiceLink.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace camera {

class ExtensionLink : public ServiceLink {
public:
    explicit ExtensionLink(Provider& provider);
    ~ExtensionLink() override;

    void publishDevice(const std::shared_ptr<Device>& device);
    void publishStream(const Device& device, const std::shared_ptr<Stream>& stream);
    void unpublishDevice(const Device& device);

    void sendFrame(const Stream& stream, const media::SampleBuffer& sample, uint32_t discontinuity,
                   uint64_t hostTimeNs);
    void consume(const Stream& stream, const Client& client, Stream::ConsumeCompletion completion);
    void scheduledOutputChanged(const Stream& stream, const ScheduledOutput& output);

protected:
    void connected() override;
    void received(protocol::Message& message) override;
    void disconnected() override;

private:
    std::shared_ptr<Stream> streamById(uint32_t localId) const;
    std::shared_ptr<Device> deviceById(uint32_t localId) const;
    void answer(uint32_t requestId, bool ok, const Error& error, protocol::PropertyMap properties = {});
    void getProperties(const protocol::GetProperties& request);
    void setProperties(const protocol::SetProperties& request);
    void streamRequest(const protocol::StreamRequest& request);
    void consumeResult(const protocol::ConsumeResult& result);

    Provider& provider_;
    std::mutex mutex_;
    std::map<uint32_t, Client> clients_;
    // Starts not yet matched by a stop, per stream: answered with stops when
    // the connection drops.
    std::map<uint32_t, std::multiset<uint32_t>> outstandingStarts_;
    std::map<uint32_t, Stream::ConsumeCompletion> consumes_;
};

} // namespace camera
