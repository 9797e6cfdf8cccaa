/*
 * Brokers between extension processes that publish devices and streams, clients that use them and
 * managers that administer extensions, over a local socket served from a GLib main loop. A record
 * passes through receive and decode to handle, which demands a Hello first and then checks the
 * sender's role before it runs the handler for that type. Questions for an extension go out
 * through callExtension; its reply or a timeout runs the stored handler, which looks peers and
 * streams up again by id because they may have gone meanwhile. Source frames fan out to the
 * clients that started the stream, while sink frames queue per client until the extension pulls
 * them. A failing connection is first marked broken, then taken out of peers_ and destroyed in
 * later loop passes, so that code walking the peers is not disturbed.
 */
#include "platform/camera/service/Service.h"

#include "platform/camera/client/HardwareObjects.h"
#include "platform/camera/common/Paths.h"
#include "platform/camera/protocol/ConnectionLimits.h"
#include "platform/camera/service/PropertyMapping.h"

#include <glib-unix.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace camera::service {

using namespace camera::protocol;
namespace hw = camera::hardware;

namespace {

constexpr int kCallTimeoutMs = 3000;
// Counted per stream and client: with 16 frames waiting, the next one is refused and reported back
// to the client as not done.
constexpr size_t kMaxSinkEntries = 16;
// Also per stream and client. The ninth pull without a frame is answered with an error instead of
// being parked.
constexpr size_t kMaxParkedConsumes = 8;
constexpr guint kConsumeRetryPauseMs = 100;
// Connections closed after which freed memory goes back to the system, and
// the quiet pause first (freed in bursts, given back once).
constexpr size_t kTrimAfterReaped = 32;
constexpr guint kTrimPauseMs = 1000;

void logLine(const std::string& line)
{
    g_printerr("camera-service: %s\n", line.c_str());
}

// Names come from peers: nothing in them may forge a log line.
std::string printable(const std::string& text)
{
    // Works on a copy, so the caller's text keeps its bytes; "a" newline "b" comes out as "a?b".
    std::string clean = text;
    for (char& c : clean) {
        // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 text, would
        // compare as negative and be replaced too.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return clean;
}

// FNV-1a over the bytes. The same seed gives the same hash in every process, which std::hash does
// not promise and allocateObjectId depends on.
uint32_t hashSeed(const std::string& seed)
{
    uint32_t hash = 2166136261u;
    for (unsigned char c : seed) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

// The answer to getDataSize: four bytes in host byte order. A value of 300 bytes is answered with
// four bytes holding 300.
std::vector<uint8_t> sizeBytes(size_t size)
{
    uint32_t value = static_cast<uint32_t>(size);
    return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&value), reinterpret_cast<uint8_t*>(&value) + sizeof value);
}

} // namespace

// A frame a client enqueued on a sink stream and the extension has not pulled yet.
struct Service::SinkEntry {
    std::shared_ptr<SharedBuffer> buffer; // held while it waits
    SampleInfo sample;
    // The client's own number for the frame, sent back in SinkFrameDone so that the client can
    // tell which frame is meant.
    uint64_t clientSequence = 0;
    // A peer id rather than a pointer, because the client may disconnect before its frame is
    // pulled.
    uint32_t producer = 0;
};

// A pull that found no frame waiting. The request id is what the ConsumeResult must carry when a
// frame arrives or the wait ends.
struct Service::ParkedConsume {
    uint32_t requestId = 0;
};

// One connection and what its process has told the service. Peers are owned through unique_ptr, so
// a Peer reference survives both changes to the map and the move into brokenPeers_.
struct Service::Peer {
    std::unique_ptr<Connection> connection;
    // Reads as client until Hello sets it, so code that needs an introduced peer tests greeted as
    // well. Frame delivery gets by without that test, since startedStreams is empty before Hello.
    Role role = Role::client;
    bool greeted = false;
    std::string name;
    // Extensions
    std::set<std::string> providerKeys;
    std::map<uint32_t, uint32_t> devices; // local id -> object id
    std::map<uint32_t, uint32_t> streams; // local id -> object id
    // Peer ids of clients whose ClientConnected this extension answered with a nonzero status.
    // Their starts and forwarded property requests are turned down without asking the extension
    // again.
    std::set<uint32_t> refusedClients;
    // Clients: streams started and acknowledged by their extension, and
    // streams whose start the extension is handling right now.
    std::set<uint32_t> startedStreams;
    std::set<uint32_t> startingStreams;

    uint32_t id() const { return connection->id(); }
};

// Clients address a device by objectId. localId is the extension's own number for it and means
// something only together with extension.
struct Service::Device {
    uint32_t objectId = 0;
    uint32_t extension = 0;
    uint32_t localId = 0;
    std::string name;
    std::string uid;
    // The property keys the extension announced. A request that maps to another key is answered as
    // unknown without a call to the extension.
    std::set<std::string> keys;
    std::vector<uint32_t> streams;
};

// Like a device, a stream has an object id for clients and a local id for its extension. Its
// queues are kept per client, so one client's backlog does not hold up another's frames.
struct Service::Stream {
    uint32_t objectId = 0;
    uint32_t device = 0;
    uint32_t extension = 0;
    uint32_t localId = 0;
    std::string name;
    std::string uid;
    Direction direction = Direction::source;
    std::vector<FormatRecord> formats;
    std::set<std::string> keys;
    // For one client, frames and parked pulls do not wait at the same time: a new frame goes to
    // the oldest parked pull, and a pull takes the oldest frame before it would park.
    std::map<uint32_t, std::deque<SinkEntry>> sinkEntries;
    std::map<uint32_t, std::deque<ParkedConsume>> parkedConsumes;
    // Shared by all readers of the stream. A source frame uses up one number even for clients that
    // miss it, so a gap tells a client that it lost frames.
    uint64_t nextSequence = 1;
};

// A question to an extension that is still open. The handler runs once, with the reply or with
// null when none came.
struct Service::PendingCall {
    uint32_t extension = 0;
    ReplyHandler handler;
    // Monotonic time in microseconds. Setting it to 0 makes the call expire on the next tick.
    gint64 deadline = 0;
};

// The buffer code gets a lookup by peer id instead of pointers, so for a peer that has left it
// receives null and not a dangling connection.
Service::Service(ServiceOptions options)
    : options_(std::move(options)), buffers_([this](uint32_t peerId) -> Connection* {
          auto* peer = peerById(peerId);
          return peer ? peer->connection.get() : nullptr;
      })
{
}

Service::~Service()
{
    // Goes first because its callbacks capture this object and walk peers_ and wantedStreams_.
    supervisor_.reset();
    // Runs while peers_ is still filled, so waiting clients are sent a failure. With a null reply
    // no handler starts a new call, so calls_ does not change under this loop.
    for (auto& [id, call] : calls_)
        call->handler(nullptr);
    calls_.clear();
    peers_.clear();
    brokenPeers_.clear();
    if (timeoutWatch_)
        g_source_remove(timeoutWatch_);
    if (reapIdle_)
        g_source_remove(reapIdle_);
    if (trimTimer_)
        g_source_remove(trimTimer_);
    // Tied to the listener, so an instance that failed to get the lock does not delete the socket
    // of the one that is running.
    if (listener_)
        unlink(socketPath_.c_str());
    listener_.reset();
    if (loop_)
        g_main_loop_unref(loop_);
}

// The order counts: the private directory holds the lock, the lock gives the right to replace the
// socket, and the supervisor comes last because its callbacks use this object's state. Returns
// false at the first step that fails.
bool Service::start(std::string& error)
{
    if (!ensurePrivateDirectory(options_.runtimeDirectory, &error))
        return false;
    // The descriptor stays open as long as the service lives. The kernel drops a flock when its
    // holder dies, so a lock file left on disk does not block the next start.
    lock_.reset(open(lockPath(options_.runtimeDirectory).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // LOCK_NB makes a second instance fail at once instead of hanging. If open failed, flock is
    // skipped and errno still tells why.
    if (!lock_ || flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? "another camera-service is already running for " + options_.runtimeDirectory
                                     : "cannot take the instance lock: " + std::string(std::strerror(errno));
        lock_.reset();
        return false;
    }
    socketPath_ = socketPath(options_.runtimeDirectory);
    unlink(socketPath_.c_str()); // left behind by an instance that died; we hold the lock
    auto listening = listenAt(socketPath_, &error);
    if (!listening)
        return false;
    chmod(socketPath_.c_str(), 0600);
    listener_ = std::make_unique<Listener>(std::move(listening),
                                           [this](media::UniqueFd socket) { admit(std::move(socket)); });
    // One tick serves three checks: overdue calls, readers that keep frames too long and
    // connections that stopped reading.
    timeoutWatch_ = g_timeout_add(250, &Service::onCallTimeout, this);

    supervisor_ = std::make_unique<ExtensionSupervisor>(
        options_.stateDirectory, options_.runtimeDirectory, options_.autoApprove,
        [this](uint32_t peerId, ManageEvent event) { sendManageEvent(peerId, std::move(event)); },
        [this](uint32_t peerId, uint32_t requestId, std::vector<ManageEvent> list) {
            if (auto* peer = peerById(peerId))
                peer->connection->sendLatest(requestId, std::vector<Message>(list.begin(), list.end()));
        },
        [this](pid_t pid) {
            // Tells whether the process publishes a stream that some client wants. One process may
            // hold several connections, so the walk goes on after the first match that has no
            // wanted stream.
            for (auto& [id, peer] : peers_) {
                if (peer->role != Role::extension || peer->connection->pid() != pid)
                    continue;
                for (auto& [localId, objectId] : peer->streams) {
                    for (auto& [clientId, wanted] : wantedStreams_) {
                        if (wanted.contains(objectId))
                            return true;
                    }
                }
            }
            return false;
        });
    return true;
}

int Service::run()
{
    loop_ = g_main_loop_new(nullptr, FALSE);
    auto quit = [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        // Keeps the signal source alive after it fires, so that g_source_remove below still finds
        // it.
        return G_SOURCE_CONTINUE;
    };
    guint term = g_unix_signal_add(SIGTERM, quit, loop_);
    guint interrupt = g_unix_signal_add(SIGINT, quit, loop_);
    // The socket is already listening, so a process that connects before the loop runs simply
    // waits in the backlog.
    supervisor_->startActivated();
    logLine("ready on " + socketPath_);
    g_main_loop_run(loop_);
    g_source_remove(term);
    g_source_remove(interrupt);
    logLine("stopping");
    return 0;
}

// Runs work once from the main loop, not inside this call even with a delay of 0. Work should
// carry ids rather than references to peers or streams, because these may be gone when it runs.
void Service::later(guint delayMs, std::function<void()> work)
{
    // Owned by the timeout source: its destroy notify deletes the function after it has run, or
    // when the source is removed unrun.
    auto* task = new std::function<void()>(std::move(work));
    g_timeout_add_full(G_PRIORITY_DEFAULT, delayMs,
                       [](gpointer data) -> gboolean {
                           (*static_cast<std::function<void()>*>(data))();
                           return G_SOURCE_REMOVE;
                       },
                       task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// ---- connections ----

void Service::admit(media::UniqueFd socket)
{
    // Each early return below lets socket go out of scope, which closes the connection.
    ucred peer{};
    if (!peerCredentials(socket.get(), peer)) {
        logLine("refused a connection whose peer cannot be identified");
        return;
    }
    // A second check next to the socket's file mode: the connecting process must run as the same
    // user as the service.
    if (peer.uid != geteuid()) {
        logLine("refused a connection from uid " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid)
                + "): only uid " + std::to_string(geteuid()) + " may connect");
        return;
    }
    // Counts entries in peers_, which include connections marked broken but not yet taken out by
    // disconnect.
    size_t ofProcess = 0;
    for (const auto& [id, other] : peers_)
        ofProcess += other->connection->pid() == peer.pid;
    // The new connection is not counted yet, hence >=: with a limit of N, the one that would be
    // number N + 1 is refused.
    if (ofProcess >= kMaxConnectionsPerProcess || peers_.size() >= kMaxConnections) {
        // One line a second at most: a process that keeps trying would flood the log.
        gint64 now = g_get_monotonic_time();
        if (now - lastRefusalLog_ >= G_TIME_SPAN_SECOND) {
            lastRefusalLog_ = now;
            logLine("refused a connection from pid " + std::to_string(peer.pid) + ": "
                    + (ofProcess >= kMaxConnectionsPerProcess
                           ? "it has " + std::to_string(ofProcess) + " connections already"
                           : std::to_string(peers_.size()) + " connections are open"));
        }
        return;
    }
    // After 4294967295 the counter goes on to 1, passing over 0.
    uint32_t id = nextPeerId_++;
    if (nextPeerId_ == 0)
        nextPeerId_ = 1;
    auto entry = std::make_unique<Peer>();
    entry->connection = std::make_unique<Connection>(
        id, std::move(socket), peer,
        [this](Connection& connection) {
            // Looked up instead of captured: once disconnect has moved the peer out of peers_, a
            // late wake-up finds nothing and does nothing.
            if (auto* found = peerById(connection.id()))
                receive(*found);
        },
        [this](Connection& connection) {
            // Deferred: a connection may break while the service walks
            // its peers (sending a frame to each, say).
            uint32_t brokenId = connection.id();
            // Carries the id because the connection may be gone by then. If the same break is
            // reported twice, the second task finds no peer.
            later(0, [this, brokenId] {
                if (auto* found = peerById(brokenId))
                    disconnect(*found, "connection closed");
            });
        });
    peers_[id] = std::move(entry);
}

// Null also covers peers that wait in brokenPeers_ for destruction, so nothing more is sent to
// them through a lookup.
Service::Peer* Service::peerById(uint32_t id)
{
    auto found = peers_.find(id);
    return found == peers_.end() ? nullptr : found->second.get();
}

// Reads until the socket is empty, the connection breaks or the batch is used up. Errors just mark
// the connection broken; disconnect follows from the loop, so peer stays valid to the end of this
// function.
void Service::receive(Peer& peer)
{
    // A bounded batch per wake-up so one busy peer cannot starve the others.
    for (int i = 0; i < 64 && !peer.connection->isBroken(); ++i) {
        std::string error;
        // received_ is reused for each record of each peer, so a record has to be handled before
        // the next one is read.
        auto result = receiveRecord(peer.connection->socket(), received_, &error);
        if (result == IoResult::wouldBlock)
            return;
        if (result == IoResult::closed) {
            peer.connection->markBroken();
            return;
        }
        if (result == IoResult::failed) {
            logLine("disconnecting pid " + std::to_string(peer.connection->pid()) + ": " + error);
            peer.connection->markBroken();
            return;
        }
        // The number of descriptors goes in because handle takes the first one for a
        // RegisterBuffer without counting again.
        auto decoded = decode(received_.bytes(), received_.fds.size());
        if (!decoded.message) {
            logLine("disconnecting pid " + std::to_string(peer.connection->pid()) + ": malformed record: "
                    + decoded.error);
            peer.connection->markBroken();
            return;
        }
        handle(peer, std::move(*decoded.message), received_.fds);
    }
}

// Undoes everything the peer's role left behind in the service. It erases from peers_, so it must
// not be called from inside a walk over that map.
void Service::disconnect(Peer& peer, const std::string& reason)
{
    uint32_t id = peer.id();
    // Taken out of the map before the clean-up, so lookups by id already treat the peer as gone,
    // while owned keeps the peer reference usable.
    auto owned = std::move(peers_[id]);
    peers_.erase(id);
    // Clients come and go all the time; extensions are worth a line.
    if (peer.greeted && peer.role == Role::extension)
        logLine("extension " + peer.name + " (pid " + std::to_string(peer.connection->pid()) + ") disconnected: "
                + reason);

    buffers_.peerGone(id);

    if (peer.role == Role::extension) {
        // The handlers are not run here, with the extension's devices still half removed;
        // expireCalls runs them from the loop.
        for (auto& [callId, call] : calls_) {
            if (call->extension == id) {
                call->deadline = 0; // expires on the next tick, answered as failed
            }
        }
        // Copied first because removeDevice erases from peer.devices, which would break a walk
        // over it.
        std::vector<uint32_t> localDevices;
        for (auto& [localId, objectId] : peer.devices)
            localDevices.push_back(localId);
        for (uint32_t localId : localDevices)
            removeDevice(peer, localId);
        // One notice for all devices together, not one for each.
        if (!localDevices.empty())
            objectsChanged();
    } else if (peer.role == Role::manager) {
        supervisor_->peerGone(id);
    } else if (peer.role == Role::client) {
        // Covers acknowledged streams. If a start is still in progress, the reply handler in
        // forwardStart finds the client gone and sends the stop itself.
        for (uint32_t streamId : peer.startedStreams) {
            if (auto* stream = streamByObjectId(streamId)) {
                // The stop reaches the extension before its pending pulls fail.
                forwardStop(id, *stream);
                discardSinkFrames(*stream, id, false);
            }
        }
        // What the client wanted is not kept for a reconnect, which gets a new peer id.
        wantedStreams_.erase(id);
        for (auto& [otherId, other] : peers_) {
            if (other->role == Role::extension && other->greeted) {
                other->refusedClients.erase(id);
                other->connection->send(ClientDisconnected{id});
            }
        }
    }
    // Destruction waits for a later loop pass, so callers further up the stack can still hold
    // references to this peer.
    brokenPeers_.push_back(std::move(owned));
    // At the priority of the sockets' own sources, not below: a stream of
    // busy peers must not keep closed connections' descriptors open.
    if (!reapIdle_) {
        // A nonzero reapIdle_ means a pass is already due, so a burst of disconnects shares one.
        reapIdle_ = g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer self) -> gboolean {
                auto* service = static_cast<Service*>(self);
                // Cleared because the source ends with this run; otherwise the destructor would
                // try to remove a source that no longer exists.
                service->reapIdle_ = 0;
                service->reapBrokenPeers();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
}

void Service::reapBrokenPeers()
{
    // Counted before the clear, which empties the list.
    reapedSinceTrim_ += brokenPeers_.size();
    brokenPeers_.clear();
    // Comes after the clear, because the sockets are closed when their connections are destroyed.
    listener_->descriptorFreed();
    // Many connections gone leave their memory scattered through the heap,
    // which malloc keeps unless asked to give it back.
    if (reapedSinceTrim_ >= kTrimAfterReaped) {
        // Restarts the pause. If reaps of 20 and then 15 connections make 35, the timer starts;
        // another reap 600 ms later moves the trim to 1000 ms after that reap.
        g_clear_handle_id(&trimTimer_, g_source_remove);
        trimTimer_ = g_timeout_add(kTrimPauseMs,
                                   [](gpointer self) -> gboolean {
                                       auto* service = static_cast<Service*>(self);
                                       service->trimTimer_ = 0;
                                       // Reset when the trim runs and not when it is scheduled, so
                                       // until then each further reap stays over the threshold and
                                       // postpones the trim.
                                       service->reapedSinceTrim_ = 0;
                                       malloc_trim(0);
                                       return G_SOURCE_REMOVE;
                                   },
                                   this);
    }
}

// Marks connections broken instead of disconnecting them, because disconnect would erase from the
// map being walked here.
void Service::cutOffStalledPeers()
{
    gint64 now = g_get_monotonic_time();
    for (auto& [id, peer] : peers_) {
        if (!peer->connection->isBroken() && peer->connection->isStalled(now)) {
            logLine("connection " + std::to_string(id) + " (pid " + std::to_string(peer->connection->pid())
                    + ") stopped reading; disconnecting it");
            peer->connection->markBroken();
        }
    }
}

// The gate for all decoded records. A peer's first record must be Hello; after that a record its
// role may not send ends the connection.
void Service::handle(Peer& peer, Message&& message, std::vector<media::UniqueFd>& fds)
{
    if (!peer.greeted) {
        if (auto* hello = std::get_if<Hello>(&message))
            handleHello(peer, *hello);
        else
            peer.connection->markBroken();
        return;
    }
    // The peer stays in peers_ after this, so the rest of the current call can still use it.
    auto violation = [&] {
        logLine("disconnecting pid " + std::to_string(peer.connection->pid()) + ": unexpected "
                + messageName(message));
        peer.connection->markBroken();
    };
    bool extension = peer.role == Role::extension;
    bool client = peer.role == Role::client;
    // Each message type picks its branch at compile time, while the role is checked at run time.
    std::visit(
        [&](auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, RegisterBuffer>) {
                // The descriptor is moved out of the received record, and its ownership passes to
                // the handler.
                if (extension || client)
                    handleRegisterBuffer(peer, m, std::move(fds.front()));
                else
                    violation();
            } else if constexpr (std::is_same_v<T, UnregisterBuffer>) {
                extension || client ? buffers_.unregisterBuffer(peer.id(), m.bufferId) : violation();
            } else if constexpr (std::is_same_v<T, ReleaseFrame>) {
                extension || client ? buffers_.release(peer.id(), m.token) : violation();
            } else if constexpr (std::is_same_v<T, Reply>) {
                extension ? handleExtensionReply(peer, m) : violation();
            } else if constexpr (std::is_same_v<T, PublishProvider>) {
                // A new list replaces the former one completely, so keys that are left out are no
                // longer offered.
                if (extension)
                    peer.providerKeys = std::set<std::string>(m.keys.begin(), m.keys.end());
                else
                    violation();
            } else if constexpr (std::is_same_v<T, AddDevice>) {
                extension ? handleAddDevice(peer, m) : violation();
            } else if constexpr (std::is_same_v<T, AddStream>) {
                extension ? handleAddStream(peer, m) : violation();
            } else if constexpr (std::is_same_v<T, RemoveDevice>) {
                if (!extension)
                    return violation();
                // removeDevice sends no ObjectsChanged itself, so that disconnect can remove
                // several devices and announce them once.
                removeDevice(peer, m.deviceId);
                objectsChanged();
            } else if constexpr (std::is_same_v<T, SendFrame>) {
                extension ? handleSendFrame(peer, m) : violation();
            } else if constexpr (std::is_same_v<T, Consume>) {
                extension ? handleConsume(peer, m) : violation();
            } else if constexpr (std::is_same_v<T, ScheduledOutputChanged>) {
                extension ? handleScheduledOutputChanged(peer, m) : violation();
            } else if constexpr (std::is_same_v<T, PropertyRequest>) {
                client ? handlePropertyRequest(peer, m) : violation();
            } else if constexpr (std::is_same_v<T, DeviceStreamRequest>) {
                client ? handleDeviceStreamRequest(peer, m) : violation();
            } else if constexpr (std::is_same_v<T, EnqueueSinkFrame>) {
                client ? handleEnqueueSinkFrame(peer, m) : violation();
            } else if constexpr (std::is_same_v<T, ManageRequest>) {
                peer.role == Role::manager ? handleManageRequest(peer, m) : violation();
            } else {
                // Types without a branch above, such as a second Hello, are not accepted from any
                // role.
                violation();
            }
        },
        message);
}

void Service::handleHello(Peer& peer, const Hello& hello)
{
    // Must match exactly. The peer gets no Welcome and stays ungreeted, so none of the
    // role-specific work below happens.
    if (hello.version != kProtocolVersion) {
        logLine("refused pid " + std::to_string(peer.connection->pid()) + ": protocol version "
                + std::to_string(hello.version));
        peer.connection->markBroken();
        return;
    }
    peer.greeted = true;
    peer.role = hello.role;
    // Made printable once here, since it goes into log lines and, for clients, to the extensions
    // in ClientConnected.
    peer.name = printable(hello.name);
    // Sent before the announcements below, so a new extension gets its Welcome ahead of the first
    // ClientConnected.
    peer.connection->send(Welcome{kProtocolVersion, peer.id()});
    if (peer.role == Role::extension) {
        logLine("extension " + peer.name + " (pid " + std::to_string(peer.connection->pid()) + ") connected");
        supervisor_->extensionConnected(peer.connection->pid());
        // Together with the client branch below this introduces each extension and client pair
        // once, whichever of the two connects first.
        for (auto& [id, other] : peers_) {
            if (other->greeted && other->role == Role::client)
                announceClient(peer, *other);
        }
    } else if (peer.role == Role::client) {
        for (auto& [id, other] : peers_) {
            if (other->greeted && other->role == Role::extension)
                announceClient(*other, peer);
        }
    }
}

// The 0 in the message is a placeholder that callExtension fills in. The client counts as accepted
// until a refusal arrives, and a call that times out also leaves it accepted.
void Service::announceClient(Peer& extension, Peer& client)
{
    uint32_t extensionId = extension.id();
    uint32_t clientId = client.id();
    callExtension(extension, ClientConnected{0, clientId, client.connection->pid(), client.name},
                  [this, extensionId, clientId](const Reply* reply) {
                      auto* found = peerById(extensionId);
                      if (found && reply && reply->status != 0)
                          found->refusedClients.insert(clientId);
                  });
}

// ---- publishing ----

uint32_t Service::allocateObjectId(const std::string& seed)
{
    // Derived from the UID so that ids survive restarts of the extension and
    // of the service; probing keeps them unique.
    uint32_t id = hashSeed(seed) & 0x7fffffff;
    // Keeps ids in the range 16 to 0x7fffffff: a hash of 5 becomes 21.
    if (id < 16)
        id += 16;
    // Devices and streams share one id space because a property request names either kind by a
    // bare id. On a collision the later arrival gets the next free number, so its id then depends
    // on the order of publishing.
    while (devices_.contains(id) || streams_.contains(id))
        id = id == 0x7fffffff ? 16 : id + 1;
    return id;
}

void Service::handleAddDevice(Peer& peer, const AddDevice& message)
{
    if (peer.devices.contains(message.deviceId)) {
        logLine("extension " + peer.name + " added device " + printable(message.uid) + " twice");
        return;
    }
    // A UID is unique across all extensions, and the first publisher keeps it. The device and
    // stream ids are derived from it.
    for (auto& [id, device] : devices_) {
        if (device->uid == message.uid) {
            logLine("extension " + peer.name + " published device UID " + printable(message.uid)
                    + " that another extension already publishes; ignored");
            return;
        }
    }
    auto device = std::make_unique<Device>();
    device->objectId = allocateObjectId("device:" + message.uid);
    device->extension = peer.id();
    device->localId = message.deviceId;
    device->name = message.name;
    device->uid = message.uid;
    device->keys = std::set<std::string>(message.keys.begin(), message.keys.end());
    // peer.devices, deviceOrder_ and devices_ must list the same device. removeDevice takes it out
    // of all three and uses at(), which throws on a missing entry.
    peer.devices[message.deviceId] = device->objectId;
    // This is the order in which clients see the device list.
    deviceOrder_.push_back(device->objectId);
    // Logged before the move into devices_, after which device is empty.
    logLine("device \"" + printable(device->name) + "\" (" + printable(device->uid) + ") published by " + peer.name);
    devices_[device->objectId] = std::move(device);
    objectsChanged();
}

void Service::handleAddStream(Peer& peer, const AddStream& message)
{
    auto deviceEntry = peer.devices.find(message.deviceId);
    // Local stream ids are unique within the whole extension, not just within one device.
    if (deviceEntry == peer.devices.end() || peer.streams.contains(message.streamId)) {
        logLine("extension " + peer.name + " added stream " + printable(message.uid)
                + " to an unknown device or twice");
        return;
    }
    // The entry exists because removeDevice erases a device from both maps together.
    Device& device = *devices_.at(deviceEntry->second);
    auto stream = std::make_unique<Stream>();
    // The device UID is part of the seed, so two devices may each have a stream with the same UID
    // and still get separate ids.
    stream->objectId = allocateObjectId("stream:" + device.uid + "/" + message.uid);
    stream->device = device.objectId;
    stream->extension = peer.id();
    stream->localId = message.streamId;
    stream->name = message.name;
    stream->uid = message.uid;
    stream->direction = message.direction;
    stream->formats = message.formats;
    stream->keys = std::set<std::string>(message.keys.begin(), message.keys.end());
    // Read before the stream is moved into the map.
    uint32_t objectId = stream->objectId;
    device.streams.push_back(objectId);
    peer.streams[message.streamId] = objectId;
    streams_[objectId] = std::move(stream);
    objectsChanged();
    // Needs the stream to be in streams_ already, because the reply to the start finds it there by
    // id.
    restartWantedStreams(*streams_.at(objectId));
}

// Takes the device out of every index and its streams with it. An unknown local id does nothing.
// The caller sends ObjectsChanged.
void Service::removeDevice(Peer& peer, uint32_t localDeviceId)
{
    auto entry = peer.devices.find(localDeviceId);
    if (entry == peer.devices.end())
        return;
    uint32_t objectId = entry->second;
    peer.devices.erase(entry);
    // Kept alive locally, since the stream list and the closing log line are still needed after
    // the erase.
    auto device = std::move(devices_.at(objectId));
    devices_.erase(objectId);
    std::erase(deviceOrder_, objectId);
    for (uint32_t streamId : device->streams) {
        auto& stream = *streams_.at(streamId);
        // Emptied first so that discardSinkFrames sends no results for pulls on a stream the
        // extension itself took away.
        for (auto& [clientId, parked] : stream.parkedConsumes)
            parked.clear();
        // The ids are copied because discardSinkFrames erases from sinkEntries.
        std::vector<uint32_t> producers;
        for (auto& [clientId, entries] : stream.sinkEntries)
            producers.push_back(clientId);
        for (uint32_t clientId : producers)
            discardSinkFrames(stream, clientId, true);
        // Its clients are told: the stream is no longer started, and starting
        // it again once it is back is theirs to do.
        for (auto& [clientId, client] : peers_) {
            if (client->startedStreams.erase(streamId)) {
                // Without this, restartWantedStreams would start the stream on the client's behalf
                // when the same UID, and normally the same id, is published again.
                wantedStreams_[clientId].erase(streamId);
                client->connection->send(StreamGone{streamId});
            }
        }
        // Comes before the erase below, which destroys the stream that this reference points to.
        peer.streams.erase(stream.localId);
        streams_.erase(streamId);
    }
    logLine("device \"" + printable(device->name) + "\" (" + printable(device->uid) + ") removed");
}

// The message has no content, so clients have to read the lists again to learn what changed.
void Service::objectsChanged()
{
    for (auto& [id, peer] : peers_) {
        if (peer->greeted && peer->role == Role::client)
            peer->connection->send(ObjectsChanged{});
    }
}

Service::Stream* Service::streamByObjectId(uint32_t id)
{
    auto found = streams_.find(id);
    return found == streams_.end() ? nullptr : found->second.get();
}

Service::Device* Service::deviceByObjectId(uint32_t id)
{
    auto found = devices_.find(id);
    return found == devices_.end() ? nullptr : found->second.get();
}

// Searches just the map of the calling extension, so one extension cannot name a stream of another
// by its local id.
Service::Stream* Service::streamOfExtension(Peer& extension, uint32_t localStreamId)
{
    auto found = extension.streams.find(localStreamId);
    return found == extension.streams.end() ? nullptr : streamByObjectId(found->second);
}

// ---- calls into extensions ----

uint32_t& Service::requestIdField(Message& message)
{
    // Messages given to callExtension must have a requestId field. One without it compiles but
    // aborts when it gets here.
    return std::visit(
        [](auto& m) -> uint32_t& {
            if constexpr (requires { m.requestId; })
                return m.requestId;
            else
                std::abort();
        },
        message);
}

// The handler runs once: with the reply, or with null after a timeout, a disconnect of the
// extension or the end of the service. It runs later, so it must capture ids and not references.
void Service::callExtension(Peer& extension, Message message, ReplyHandler handler)
{
    uint32_t callId = nextCallId_++;
    if (nextCallId_ == 0)
        nextCallId_ = 1;
    // Overwrites the 0 that callers put in the message, so the reply can be matched to the call.
    requestIdField(message) = callId;
    auto call = std::make_unique<PendingCall>();
    call->extension = extension.id();
    call->handler = std::move(handler);
    // Monotonic time is in microseconds: 3000 ms becomes 3000000.
    call->deadline = g_get_monotonic_time() + kCallTimeoutMs * 1000;
    calls_[callId] = std::move(call);
    extension.connection->send(message);
}

void Service::handleExtensionReply(Peer& peer, const Reply& reply)
{
    auto found = calls_.find(reply.requestId);
    // Call ids come from one counter for all extensions, so the owner is compared too; otherwise
    // one extension could answer a call made to another.
    if (found == calls_.end() || found->second->extension != peer.id())
        return; // answered too late, or not ours
    // Taken out of calls_ before the handler runs, because the handler may place a new call, as
    // forwardStart's does when the client has left.
    auto call = std::move(found->second);
    calls_.erase(found);
    call->handler(&reply);
}

gboolean Service::onCallTimeout(gpointer self)
{
    static_cast<Service*>(self)->expireCalls();
    return G_SOURCE_CONTINUE;
}

void Service::reclaimStalledReaders()
{
    // The predicate is true for connected clients and false for extensions and for peers that have
    // left.
    auto stalled = buffers_.reclaimOverdue(g_get_monotonic_time(), [this](uint32_t peerId) {
        auto* peer = peerById(peerId);
        return peer && peer->role == Role::client;
    });
    for (const auto& reader : stalled) {
        if (auto* peer = peerById(reader.peer))
            logLine("reader " + peer->name + " (pid " + std::to_string(peer->connection->pid())
                    + ") stopped releasing frames of stream " + std::to_string(reader.stream)
                    + "; their buffers go back to their owners");
    }
}

void Service::expireCalls()
{
    reclaimStalledReaders();
    cutOffStalledPeers();
    gint64 now = g_get_monotonic_time();
    // Expired calls are collected first and run afterwards, so whatever a handler does to calls_
    // cannot upset the loop over it.
    std::vector<std::unique_ptr<PendingCall>> expired;
    for (auto it = calls_.begin(); it != calls_.end();) {
        if (it->second->deadline <= now) {
            expired.push_back(std::move(it->second));
            it = calls_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& call : expired)
        call->handler(nullptr);
}

// ---- client requests ----

void Service::replyToClient(Peer& client, uint32_t requestId, Status status, std::vector<uint8_t> data,
                            std::string error)
{
    Reply reply;
    reply.requestId = requestId;
    reply.status = static_cast<int32_t>(status);
    reply.data = std::move(data);
    reply.error = std::move(error);
    client.connection->send(reply);
}

// Answers from the service's own records where it can, rejects what the extension did not
// announce, and forwards the rest. Each path sends one reply, unless the client has left before
// the extension answers.
void Service::handlePropertyRequest(Peer& client, const PropertyRequest& request)
{
    // For values the service holds itself. They cannot be set, and getDataSize swaps the data for
    // its length: nine bytes of data are answered with four bytes holding 9.
    auto answerData = [&](std::vector<uint8_t> data) {
        if (request.operation == PropertyOperation::setData)
            return replyToClient(client, request.requestId, Status::illegalOperation);
        if (request.operation == PropertyOperation::getDataSize)
            data = sizeBytes(data.size());
        replyToClient(client, request.requestId, Status::noError, std::move(data));
    };
    bool global = request.scope == hw::kScopeGlobal && request.element == hw::kElementMain;

    if (request.objectId == hw::kSystemObject) {
        if (global && request.selector == hw::kPropertyDevices)
            return answerData(objectListBytes(deviceOrder_));
        return replyToClient(client, request.requestId, Status::unknownProperty);
    }

    ObjectKind kind;
    Peer* extension = nullptr;
    uint32_t localId = 0;
    std::set<std::string>* keys = nullptr;
    if (auto* device = deviceByObjectId(request.objectId)) {
        // Tested before mapAddress, so names, UIDs and lists come from what was published,
        // whatever keys the extension offers.
        if (global && request.selector == hw::kPropertyName)
            return answerData(textBytes(device->name));
        if (global && request.selector == hw::kPropertyUID)
            return answerData(textBytes(device->uid));
        if (global && request.selector == hw::kPropertyStreams)
            return answerData(objectListBytes(device->streams));
        kind = ObjectKind::device;
        extension = peerById(device->extension);
        localId = device->localId;
        keys = &device->keys;
    } else if (auto* stream = streamByObjectId(request.objectId)) {
        if (global && request.selector == hw::kPropertyName)
            return answerData(textBytes(stream->name));
        if (global && request.selector == hw::kPropertyUID)
            return answerData(textBytes(stream->uid));
        if (global && request.selector == hw::kPropertyDirection) {
            // On the wire a sink is 1 and a source is 0.
            uint32_t direction = stream->direction == Direction::sink ? 1 : 0;
            return answerData(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&direction),
                                                   reinterpret_cast<uint8_t*>(&direction) + sizeof direction));
        }
        if (global && request.selector == hw::kPropertyFormats)
            return answerData(formatListBytes(stream->formats));
        kind = ObjectKind::stream;
        extension = peerById(stream->extension);
        localId = stream->localId;
        keys = &stream->keys;
    } else {
        return replyToClient(client, request.requestId, Status::badObject);
    }

    auto mapped = mapAddress(kind, request.selector, request.scope, request.element);
    if (!mapped || !extension)
        return replyToClient(client, request.requestId, Status::unknownProperty);
    // Some addresses of a device or stream are answered by the provider. An extension has one
    // provider, so its key set is used and the local id is 0.
    if (mapped->owner == ObjectKind::provider) {
        keys = &extension->providerKeys;
        localId = 0;
    }
    // Turned down here, which saves a round trip for keys the extension did not announce.
    if (!keys->contains(mapped->key))
        return replyToClient(client, request.requestId, Status::unknownProperty);
    if (extension->refusedClients.contains(client.id()))
        return replyToClient(client, request.requestId, Status::illegalOperation, {}, "the extension refused this client");

    // Copied for the reply handlers, because client and request may no longer exist when the
    // extension answers.
    uint32_t clientId = client.id();
    uint32_t requestId = request.requestId;
    if (request.operation == PropertyOperation::setData) {
        if (!mapped->settable)
            return replyToClient(client, requestId, Status::illegalOperation);
        PropertyValue value;
        // Converted before the call, so bytes that do not fit the layout fail without troubling
        // the extension.
        Status status = bytesToValue(request.data, mapped->layout, value);
        if (status != Status::noError)
            return replyToClient(client, requestId, status);
        callExtension(*extension, SetProperties{0, mapped->owner, localId, {{mapped->key, value}}},
                      [this, clientId, requestId](const Reply* reply) {
                          auto* asker = peerById(clientId);
                          if (!asker)
                              return;
                          if (!reply)
                              return replyToClient(*asker, requestId, Status::unspecified, {},
                                                   "the extension did not answer");
                          replyToClient(*asker, requestId, statusFromWire(reply->status), {}, reply->error);
                      });
        return;
    }
    auto operation = request.operation;
    auto key = mapped->key;
    auto layout = mapped->layout;
    callExtension(*extension, GetProperties{0, mapped->owner, localId, {mapped->key}},
                  [this, clientId, requestId, operation, key, layout](const Reply* reply) {
                      auto* asker = peerById(clientId);
                      if (!asker)
                          return;
                      if (!reply)
                          return replyToClient(*asker, requestId, Status::unspecified, {},
                                               "the extension did not answer");
                      if (reply->status != 0)
                          return replyToClient(*asker, requestId, statusFromWire(reply->status), {}, reply->error);
                      // Looks for the key that was asked for and skips others. If it is missing
                      // from the answer, the property is reported as unknown below.
                      for (const auto& [answeredKey, value] : reply->properties) {
                          if (answeredKey != key)
                              continue;
                          std::vector<uint8_t> bytes;
                          Status status = valueToBytes(value, layout, bytes);
                          if (status != Status::noError)
                              return replyToClient(*asker, requestId, status, {},
                                                   "the extension answered with a value of another type");
                          // The size is known only after conversion, so a size query fetches the
                          // whole value from the extension as well.
                          if (operation == PropertyOperation::getDataSize)
                              bytes = sizeBytes(bytes.size());
                          return replyToClient(*asker, requestId, Status::noError, std::move(bytes));
                      }
                      replyToClient(*asker, requestId, Status::unknownProperty);
                  });
}

void Service::handleDeviceStreamRequest(Peer& client, const DeviceStreamRequest& request)
{
    auto* device = deviceByObjectId(request.deviceId);
    if (!device)
        return replyToClient(client, request.requestId, Status::badDevice);
    auto* stream = streamByObjectId(request.streamId);
    // The stream must belong to the named device; an existing stream of another device is answered
    // as badStream.
    if (!stream || stream->device != device->objectId)
        return replyToClient(client, request.requestId, Status::badStream);
    uint32_t clientId = client.id();
    uint32_t requestId = request.requestId;

    if (request.action == StreamAction::stop) {
        if (!client.startedStreams.contains(stream->objectId))
            return replyToClient(client, requestId, Status::illegalOperation, {},
                                 "the stream is not started by this client");
        // Frame delivery tests this set, so frames cease at once. The client gets its answer
        // without waiting for the extension to confirm the stop.
        client.startedStreams.erase(stream->objectId);
        wantedStreams_[clientId].erase(stream->objectId);
        forwardStop(clientId, *stream);
        // Frames still waiting are reported as not done before the reply to the stop is sent.
        discardSinkFrames(*stream, clientId, true);
        return replyToClient(client, requestId, Status::noError);
    }
    // Starting a stream twice succeeds without a second request to the extension.
    if (client.startedStreams.contains(stream->objectId))
        return replyToClient(client, requestId, Status::noError);
    uint32_t streamId = stream->objectId;
    // The wish is recorded after a successful start, so a start that failed is not repeated when
    // the stream is published again.
    forwardStart(client, *stream, [this, clientId, requestId, streamId](Status status, std::string error) {
        auto* asker = peerById(clientId);
        if (!asker)
            return;
        if (status == Status::noError)
            wantedStreams_[clientId].insert(streamId);
        replyToClient(*asker, requestId, status, {}, std::move(error));
    });
}

// Calls done once, and possibly before it returns, when the extension is gone or has refused the
// client. Callers must be ready for both.
void Service::forwardStart(Peer& client, Stream& stream, std::function<void(Status, std::string)> done)
{
    auto* extension = peerById(stream.extension);
    if (!extension)
        return done(Status::badStream, "the stream's extension is gone");
    if (extension->refusedClients.contains(client.id()))
        return done(Status::illegalOperation, "the extension refused this client");
    uint32_t clientId = client.id();
    uint32_t streamId = stream.objectId;
    // An extension may begin pulling from the client while it handles the
    // start; such pulls wait rather than fail.
    client.startingStreams.insert(streamId);
    callExtension(*extension, StreamRequest{0, StreamAction::start, stream.localId, clientId},
                  [this, clientId, streamId, done = std::move(done)](const Reply* reply) {
                      // On success with the client still there, the stream counts as started. On
                      // success after the client left, the extension is told to stop, since it now
                      // serves nobody. On failure, pulls parked during the start are ended.
                      Status status = reply ? statusFromWire(reply->status) : Status::unspecified;
                      auto* asker = peerById(clientId);
                      auto* started = streamByObjectId(streamId);
                      if (asker)
                          asker->startingStreams.erase(streamId);
                      if (status == Status::noError && asker && started)
                          asker->startedStreams.insert(streamId);
                      else if (status == Status::noError && !asker && started)
                          forwardStop(clientId, *started); // the client left meanwhile
                      else if (started)
                          discardSinkFrames(*started, clientId, false);
                      done(status, reply ? reply->error : "the extension did not answer");
                  });
}

// Nobody waits for the answer. The empty handler still takes up a pending call until the extension
// replies or the deadline passes.
void Service::forwardStop(uint32_t clientId, Stream& stream)
{
    if (auto* extension = peerById(stream.extension))
        callExtension(*extension, StreamRequest{0, StreamAction::stop, stream.localId, clientId}, [](const Reply*) {});
}

// Starts a newly published stream for clients whose wish is still recorded although it is not
// started for them. Clients that were told StreamGone are not among them, as removeDevice erased
// their wish.
void Service::restartWantedStreams(Stream& stream)
{
    for (auto& [clientId, wanted] : wantedStreams_) {
        if (!wanted.contains(stream.objectId))
            continue;
        auto* client = peerById(clientId);
        if (!client || client->startedStreams.contains(stream.objectId))
            continue;
        uint32_t streamId = stream.objectId;
        uint32_t readerId = clientId;
        // May run inside this loop, because forwardStart can fail at once. It just logs and leaves
        // wantedStreams_ alone, which is being walked.
        forwardStart(*client, stream, [streamId, readerId](Status status, std::string error) {
            if (status != Status::noError)
                logLine("could not restart stream " + std::to_string(streamId) + " for client "
                        + std::to_string(readerId) + ": " + error);
        });
    }
}

// ---- buffers ----

void Service::handleRegisterBuffer(Peer& peer, const RegisterBuffer& message, media::UniqueFd fd)
{
    std::string error;
    // A bad buffer ends the connection, unlike a bad frame, which is merely dropped.
    if (!buffers_.registerBuffer(peer.id(), message, std::move(fd), error)) {
        logLine("disconnecting pid " + std::to_string(peer.connection->pid()) + ": bad buffer: " + error);
        peer.connection->markBroken();
    }
}

void Service::handleSendFrame(Peer& extension, const SendFrame& message)
{
    // Runs ahead of the stream checks, so buffers_ hears of the frame even when it is then
    // dropped.
    auto send = buffers_.receiveSend(extension.id(), message.buffer, message.sample);
    auto* stream = streamOfExtension(extension, message.streamId);
    if (!stream || stream->direction != Direction::source)
        return; // a stream it removed, or a sink: nothing to deliver
    if (!send) {
        logLine("refused a frame from " + extension.name + ": " + send.error());
        return;
    }
    const auto& buffer = send.buffer();
    for (auto& [clientId, client] : peers_) {
        // A client whose start the extension has not acknowledged yet gets no frames.
        if (client->role != Role::client || !client->startedStreams.contains(stream->objectId))
            continue;
        // A reader that is behind loses this frame; nobody waits for it.
        if (client->connection->isBacklogged() || !buffers_.mayDeliver(clientId, stream->objectId))
            continue;
        // Precedes the frame, which names the buffer by its id. If it fails, this client misses
        // the frame and the others still get it.
        if (!buffers_.introduce(clientId, buffer))
            continue;
        FrameInfo frame{buffers_.deliver(clientId, buffer, stream->objectId), buffer->id, message.sample,
                        stream->nextSequence, message.discontinuity, message.hostTimeNs};
        client->connection->send(Frame{stream->objectId, frame});
    }
    // Advances once per frame, whoever got it: a client that was behind at frame 7 sees 6 and then
    // 8.
    ++stream->nextSequence;
}

void Service::handleEnqueueSinkFrame(Peer& client, const EnqueueSinkFrame& message)
{
    auto send = buffers_.receiveSend(client.id(), message.buffer, message.sample);
    auto* stream = streamByObjectId(message.streamId);
    // Tells the client that the frame will not be used, under the client's own sequence number,
    // and keeps the connection open.
    auto refuse = [&](const std::string& reason) {
        logLine("refused a sink frame from " + client.name + ": " + reason);
        client.connection->send(SinkFrameDone{message.streamId, message.clientSequence, false});
    };
    if (!stream || stream->direction != Direction::sink)
        return refuse("not a sink stream");
    if (!client.startedStreams.contains(stream->objectId))
        return refuse("the stream is not started by this client");
    if (!send)
        return refuse(send.error());
    auto& entries = stream->sinkEntries[client.id()];
    if (entries.size() >= kMaxSinkEntries)
        return refuse("too many frames waiting");
    // Keeps the buffer while the frame waits. Each hold must be matched by one dropHold, which
    // deliverSinkFrame or discardSinkFrames does.
    buffers_.addHold(send.buffer());
    entries.push_back({send.buffer(), message.sample, message.clientSequence, client.id()});

    auto& parked = stream->parkedConsumes[client.id()];
    // A parked pull means that no earlier frame was waiting, so the frame just queued is the one
    // handed over, and moreWaiting is false.
    if (!parked.empty()) {
        ParkedConsume consume = parked.front();
        parked.pop_front();
        SinkEntry entry = std::move(entries.front());
        entries.pop_front();
        deliverSinkFrame(*stream, std::move(entry), consume, !entries.empty());
    }
}

void Service::handleConsume(Peer& extension, const Consume& message)
{
    auto* stream = streamOfExtension(extension, message.streamId);
    // Failures are answered after a pause: an extension that pulls again
    // after every error then loops at a gentle pace, not flat out.
    // A pull for a client that has stopped or left ends without an error:
    // it crossed the stop. Both answers come after a pause, so that an
    // extension that pulls again at once loops at a gentle pace.
    auto answerLater = [&](const std::string& error) {
        // Left as it is, the result has neither frame nor error, which is how a pull ends when its
        // client has stopped or left.
        ConsumeResult result;
        result.requestId = message.requestId;
        if (!error.empty()) {
            result.status = static_cast<int32_t>(Status::illegalOperation);
            result.error = error;
        }
        uint32_t extensionId = extension.id();
        // The extension is looked up again after the pause, since it may have disconnected in
        // between.
        later(kConsumeRetryPauseMs, [this, extensionId, result] {
            if (auto* found = peerById(extensionId))
                found->connection->send(result);
        });
    };
    if (!stream || stream->direction != Direction::sink)
        return answerLater("not a sink stream of this extension");
    auto* client = peerById(message.clientId);
    if (!client || client->role != Role::client)
        return answerLater({});
    if (!client->startedStreams.contains(stream->objectId) && !client->startingStreams.contains(stream->objectId))
        return answerLater({});
    auto& entries = stream->sinkEntries[message.clientId];
    if (!entries.empty()) {
        SinkEntry entry = std::move(entries.front());
        entries.pop_front();
        // The oldest frame goes first. moreWaiting is worked out after the pop: with three frames
        // queued it is true, with one it is false.
        deliverSinkFrame(*stream, std::move(entry), {message.requestId}, !entries.empty());
        return;
    }
    auto& parked = stream->parkedConsumes[message.clientId];
    if (parked.size() >= kMaxParkedConsumes)
        return answerLater("too many consume requests waiting");
    // No answer goes out now. The next frame from this client completes the pull, or
    // discardSinkFrames ends it.
    parked.push_back({message.requestId});
}

// Expects an entry already taken out of its queue and still under its hold, which is given up
// here.
void Service::deliverSinkFrame(Stream& stream, SinkEntry entry, const ParkedConsume& consume, bool moreWaiting)
{
    auto* extension = peerById(stream.extension);
    if (extension && buffers_.introduce(extension->id(), entry.buffer)) {
        ConsumeResult result;
        result.requestId = consume.requestId;
        // Sink frames are numbered as they are handed over, not as they are enqueued. The two
        // zeros stand where source frames carry discontinuity and host time.
        result.frame = FrameInfo{buffers_.deliver(extension->id(), entry.buffer, stream.objectId), entry.buffer->id,
                                 entry.sample, stream.nextSequence++, 0, 0};
        result.moreWaiting = moreWaiting;
        extension->connection->send(result);
    }
    // Sent when the frame is handed over; it does not wait for the extension to release the
    // buffer.
    if (auto* producer = peerById(entry.producer))
        producer->connection->send(SinkFrameDone{stream.objectId, entry.clientSequence, true});
    // Comes last, so the buffer is held until deliver has run.
    buffers_.dropHold(entry.buffer);
}

// Ends both queues of one client on a stream. tellClient is false when the client has left or its
// start failed; after a stop or a removed device the client hears about each frame.
void Service::discardSinkFrames(Stream& stream, uint32_t clientId, bool tellClient)
{
    // Pulls waiting for this client end without a frame and without an error.
    auto parked = stream.parkedConsumes.find(clientId);
    if (parked != stream.parkedConsumes.end()) {
        auto* extension = peerById(stream.extension);
        for (const auto& consume : parked->second) {
            if (!extension)
                break;
            ConsumeResult result;
            result.requestId = consume.requestId;
            extension->connection->send(result);
        }
        stream.parkedConsumes.erase(parked);
    }
    auto entries = stream.sinkEntries.find(clientId);
    if (entries == stream.sinkEntries.end())
        return;
    // A null client silences the messages, but the holds below are dropped all the same.
    auto* client = tellClient ? peerById(clientId) : nullptr;
    for (auto& entry : entries->second) {
        if (client)
            client->connection->send(SinkFrameDone{stream.objectId, entry.clientSequence, false});
        buffers_.dropHold(entry.buffer);
    }
    stream.sinkEntries.erase(entries);
}

void Service::handleScheduledOutputChanged(Peer& extension, const ScheduledOutputChanged& message)
{
    auto* stream = streamOfExtension(extension, message.streamId);
    if (!stream)
        return;
    for (auto& [clientId, client] : peers_) {
        // The extension's local stream id is replaced by the object id, the one clients know.
        if (client->role == Role::client && client->startedStreams.contains(stream->objectId))
            client->connection->send(ScheduledOutputChanged{stream->objectId, message.sequence, message.hostTimeNs});
    }
}

// ---- extension management ----

void Service::handleManageRequest(Peer& peer, const ManageRequest& request)
{
    supervisor_->handle(peer.id(), request);
}

// An event for a manager that has left in the meantime is dropped silently.
void Service::sendManageEvent(uint32_t peerId, ManageEvent event)
{
    if (auto* peer = peerById(peerId))
        peer->connection->send(event);
}

} // namespace camera::service
