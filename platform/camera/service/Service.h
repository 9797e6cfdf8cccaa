// The camera service daemon: accepts extensions, clients and manager
// requests on its socket, keeps the published devices and streams, routes
// frames from source streams to their readers and from producers into sink
// streams, and starts the activated extensions.
//
// Runs on the GLib main context of the thread that calls run().
#pragma once

#include "platform/camera/common/Status.h"
#include "platform/camera/protocol/Messages.h"
#include "platform/camera/protocol/Socket.h"
#include "platform/camera/service/BufferExchange.h"
#include "platform/camera/service/Connection.h"
#include "platform/camera/service/ExtensionSupervisor.h"
#include "platform/camera/service/Listener.h"

#include <glib.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace camera::service {

struct ServiceOptions {
    std::string runtimeDirectory;
    std::string stateDirectory;
    bool autoApprove = false;
};

class Service {
public:
    explicit Service(ServiceOptions options);
    ~Service();

    // Takes the instance lock and starts listening; false with a reason when
    // another instance runs or the runtime directory is unsafe.
    bool start(std::string& error);
    // Serves until SIGTERM or SIGINT; the exit status.
    int run();

private:
    struct Peer;
    struct Device;
    struct Stream;
    struct PendingCall;
    struct ParkedConsume;
    struct SinkEntry;

    using ReplyHandler = std::function<void(const protocol::Reply* reply)>;

    // Runs `work` on the main loop after `delayMs`.
    void later(guint delayMs, std::function<void()> work);

    // Connections
    // Takes on an accepted connection, or closes it when its peer may not
    // connect or has as many connections as it may.
    void admit(media::UniqueFd socket);
    void receive(Peer& peer);
    void handle(Peer& peer, protocol::Message&& message, std::vector<media::UniqueFd>& fds);
    void disconnect(Peer& peer, const std::string& reason);
    void reapBrokenPeers();
    void cutOffStalledPeers();
    Peer* peerById(uint32_t id);

    // Handshake and publishing
    void handleHello(Peer& peer, const protocol::Hello& hello);
    void handleAddDevice(Peer& peer, const protocol::AddDevice& message);
    void handleAddStream(Peer& peer, const protocol::AddStream& message);
    void removeDevice(Peer& peer, uint32_t localDeviceId);
    uint32_t allocateObjectId(const std::string& seed);
    void objectsChanged();

    // Requests to extensions
    void callExtension(Peer& extension, protocol::Message message, ReplyHandler handler);
    uint32_t& requestIdField(protocol::Message& message);
    void handleExtensionReply(Peer& peer, const protocol::Reply& reply);
    static gboolean onCallTimeout(gpointer self);
    void expireCalls();
    void reclaimStalledReaders();
    void announceClient(Peer& extension, Peer& client);

    // Client requests
    void handlePropertyRequest(Peer& client, const protocol::PropertyRequest& request);
    void handleDeviceStreamRequest(Peer& client, const protocol::DeviceStreamRequest& request);
    void replyToClient(Peer& client, uint32_t requestId, Status status, std::vector<uint8_t> data = {},
                       std::string error = {});
    void forwardStart(Peer& client, Stream& stream, std::function<void(Status, std::string)> done);
    void forwardStop(uint32_t clientId, Stream& stream);
    void restartWantedStreams(Stream& stream);

    // Frames, over the buffer exchange
    void handleRegisterBuffer(Peer& peer, const protocol::RegisterBuffer& message, media::UniqueFd fd);
    void handleSendFrame(Peer& extension, const protocol::SendFrame& message);
    void handleEnqueueSinkFrame(Peer& client, const protocol::EnqueueSinkFrame& message);
    void handleConsume(Peer& extension, const protocol::Consume& message);
    void deliverSinkFrame(Stream& stream, SinkEntry entry, const ParkedConsume& consume, bool moreWaiting);
    void discardSinkFrames(Stream& stream, uint32_t clientId, bool tellClient);
    void handleScheduledOutputChanged(Peer& extension, const protocol::ScheduledOutputChanged& message);

    // Extension management
    void handleManageRequest(Peer& peer, const protocol::ManageRequest& request);
    void sendManageEvent(uint32_t peerId, protocol::ManageEvent event);

    Stream* streamByObjectId(uint32_t id);
    Device* deviceByObjectId(uint32_t id);
    Stream* streamOfExtension(Peer& extension, uint32_t localStreamId);

    ServiceOptions options_;
    media::UniqueFd lock_;
    std::unique_ptr<Listener> listener_;
    std::string socketPath_;
    guint timeoutWatch_ = 0;
    GMainLoop* loop_ = nullptr;

    uint32_t nextPeerId_ = 1;
    std::map<uint32_t, std::unique_ptr<Peer>> peers_;
    std::vector<std::unique_ptr<Peer>> brokenPeers_;
    guint reapIdle_ = 0;
    // What the last receive read; one for all peers, as each record is
    // handled before the next is read.
    protocol::ReceivedRecord received_;
    // Connections closed since memory was last given back to the system.
    size_t reapedSinceTrim_ = 0;
    guint trimTimer_ = 0;
    gint64 lastRefusalLog_ = 0;

    std::map<uint32_t, std::unique_ptr<Device>> devices_; // by object id
    std::vector<uint32_t> deviceOrder_;
    std::map<uint32_t, std::unique_ptr<Stream>> streams_; // by object id
    // Streams each client has started. A client is told when a started
    // stream goes away, and starts it again itself; a start that succeeded
    // only after its stream went away is kept here and resumed when the
    // stream comes back.
    std::map<uint32_t, std::set<uint32_t>> wantedStreams_;

    BufferExchange buffers_;

    uint32_t nextCallId_ = 1;
    std::map<uint32_t, std::unique_ptr<PendingCall>> calls_;

    std::unique_ptr<ExtensionSupervisor> supervisor_;
};

} // namespace camera::service
