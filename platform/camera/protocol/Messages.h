// The camera service's records. Each record travels as one packet of a
// SOCK_SEQPACKET connection: an 8-byte header (type, zero, body length) and a
// body of typed fields. Pixel memory never travels in a record: a buffer's
// memfd crosses once, beside a RegisterBuffer or ServiceBuffer record, and
// frames then name the buffer by id.
//
// decode() is strict: known type, exact length, every field in range, no
// trailing bytes, and exactly the number of file descriptors the type carries.
#pragma once

#include "platform/camera/common/PropertyValue.h"
#include "platform/media/Time.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace camera::protocol {

constexpr uint32_t kProtocolVersion = 1;
constexpr size_t kHeaderSize = 8;
constexpr size_t kMaxRecordSize = 64 * 1024;
constexpr size_t kMaxTextLength = 256;
constexpr size_t kMaxPathLength = 4096;
constexpr uint32_t kMaxKeys = 64;
constexpr uint32_t kMaxFormats = 64;
constexpr uint32_t kMaxFrameDurations = 16;
constexpr size_t kMaxPropertyData = 4096;
constexpr size_t kMaxFdsPerRecord = 1;

enum class Role : uint8_t { extension = 1, client = 2, manager = 3 };
enum class ObjectKind : uint8_t { provider = 1, device = 2, stream = 3 };
enum class Direction : uint8_t { source = 0, sink = 1 };
enum class StreamAction : uint8_t { start = 1, stop = 2 };
enum class PropertyOperation : uint8_t { getDataSize = 1, getData = 2, setData = 3 };
// Who assigned a buffer id: the sender itself (registered on this
// connection) or the service (a buffer this process received).
enum class BufferOrigin : uint8_t { sender = 0, service = 1 };

using PropertyMap = std::vector<std::pair<std::string, PropertyValue>>;

struct FormatRecord {
    uint32_t pixelFormat = 0;
    int32_t width = 0;
    int32_t height = 0;
    media::Time minFrameDuration;
    media::Time maxFrameDuration;
    std::vector<media::Time> validFrameDurations;
    friend bool operator==(const FormatRecord&, const FormatRecord&) = default;
};

struct SampleInfo {
    uint32_t pixelFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    media::Time duration;
    media::Time presentationTime;
    media::Time decodeTime;
    bool dataReady = true;
    friend bool operator==(const SampleInfo&, const SampleInfo&) = default;
};

struct BufferRef {
    BufferOrigin origin = BufferOrigin::sender;
    uint64_t id = 0;
    friend bool operator==(const BufferRef&, const BufferRef&) = default;
};

// A frame handed to a process. `token` is returned in ReleaseFrame once the
// process no longer uses the buffer.
struct FrameInfo {
    uint64_t token = 0;
    uint64_t serviceBufferId = 0;
    SampleInfo sample;
    uint64_t sequence = 0;
    uint32_t discontinuity = 0;
    uint64_t hostTimeNs = 0;
    friend bool operator==(const FrameInfo&, const FrameInfo&) = default;
};

// --- connection ---
struct Hello {
    uint32_t version = kProtocolVersion;
    Role role = Role::client;
    std::string name;
};
struct Welcome {
    uint32_t version = kProtocolVersion;
    uint32_t connectionId = 0;
};
struct Reply {
    uint32_t requestId = 0;
    int32_t status = 0;
    std::string error;
    std::vector<uint8_t> data;
    PropertyMap properties;
};

// --- buffers ---
struct RegisterBuffer { // carries the memfd
    uint64_t bufferId = 0;
    uint32_t pixelFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};
struct UnregisterBuffer {
    uint64_t bufferId = 0;
};
struct ServiceBuffer { // carries the memfd
    uint64_t serviceBufferId = 0;
    uint32_t pixelFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};
struct ServiceBufferGone {
    uint64_t serviceBufferId = 0;
};
// Every use of the sender's buffer up to `sendsProcessed` sends has ended.
struct BufferIdle {
    uint64_t bufferId = 0;
    uint64_t sendsProcessed = 0;
};
struct ReleaseFrame {
    uint64_t token = 0;
};

// --- extension publishing ---
struct PublishProvider {
    std::vector<std::string> keys;
};
struct AddDevice {
    uint32_t deviceId = 0;
    std::string name;
    std::string uid;
    std::string legacyUid;
    std::vector<std::string> keys;
};
struct AddStream {
    uint32_t deviceId = 0;
    uint32_t streamId = 0;
    std::string name;
    std::string uid;
    Direction direction = Direction::source;
    uint32_t clockType = 0;
    std::vector<FormatRecord> formats;
    std::vector<std::string> keys;
};
struct RemoveDevice {
    uint32_t deviceId = 0;
};

// --- service to extension ---
struct ClientConnected {
    uint32_t requestId = 0;
    uint32_t clientId = 0;
    int32_t pid = 0;
    std::string name;
};
struct ClientDisconnected {
    uint32_t clientId = 0;
};
struct GetProperties {
    uint32_t requestId = 0;
    ObjectKind kind = ObjectKind::provider;
    uint32_t objectId = 0;
    std::vector<std::string> keys;
};
struct SetProperties {
    uint32_t requestId = 0;
    ObjectKind kind = ObjectKind::provider;
    uint32_t objectId = 0;
    PropertyMap properties;
};
struct StreamRequest {
    uint32_t requestId = 0;
    StreamAction action = StreamAction::start;
    uint32_t streamId = 0;
    uint32_t clientId = 0;
};
struct ConsumeResult {
    uint32_t requestId = 0;
    int32_t status = 0;
    std::string error;
    std::optional<FrameInfo> frame;
    bool moreWaiting = false;
};

// --- extension to service ---
struct SendFrame {
    uint32_t streamId = 0;
    BufferRef buffer;
    SampleInfo sample;
    uint32_t discontinuity = 0;
    uint64_t hostTimeNs = 0;
};
struct Consume {
    uint32_t requestId = 0;
    uint32_t streamId = 0;
    uint32_t clientId = 0;
};
// From an extension: streamId is its own stream id. To a client: the
// stream's object id.
struct ScheduledOutputChanged {
    uint32_t streamId = 0;
    uint64_t sequence = 0;
    uint64_t hostTimeNs = 0;
};

// --- client ---
struct PropertyRequest {
    uint32_t requestId = 0;
    PropertyOperation operation = PropertyOperation::getDataSize;
    uint32_t objectId = 0;
    uint32_t selector = 0;
    uint32_t scope = 0;
    uint32_t element = 0;
    std::vector<uint8_t> data;
};
struct DeviceStreamRequest {
    uint32_t requestId = 0;
    StreamAction action = StreamAction::start;
    uint32_t deviceId = 0;
    uint32_t streamId = 0;
};
struct Frame {
    uint32_t streamId = 0;
    FrameInfo frame;
};
struct EnqueueSinkFrame {
    uint32_t streamId = 0;
    BufferRef buffer;
    SampleInfo sample;
    uint64_t clientSequence = 0;
};
// The service took the entry out of the client's sink queue: consumed by the
// extension, or discarded (stream stopped).
struct SinkFrameDone {
    uint32_t streamId = 0;
    uint64_t clientSequence = 0;
    bool consumed = false;
};
struct ObjectsChanged {
};
// A stream this client started went away with its extension; it is no
// longer started, and starting it again when it is back is the client's to do.
struct StreamGone {
    uint32_t streamId = 0;
};

// --- extension manager ---
// watch: the list (entries, then listEnd) at once and again after every
// change, for as long as the connection lasts.
enum class ManageAction : uint8_t {
    activate = 1,
    deactivate = 2,
    approve = 3,
    list = 4,
    replaceDecision = 5,
    watch = 6,
};
enum class ManageEventKind : uint8_t {
    needsApproval = 1,
    replacing = 2,
    finished = 3,
    failed = 4,
    entry = 5,
    listEnd = 6,
};
struct ManageRequest {
    uint32_t requestId = 0;
    ManageAction action = ManageAction::list;
    std::string identifier;
    std::string path;
    bool flag = false; // replaceDecision: replace
};
struct ManageEvent {
    uint32_t requestId = 0;
    ManageEventKind kind = ManageEventKind::finished;
    int32_t code = 0;
    std::string identifier;
    std::string version;
    std::string text; // new version, result, error description or state
};

using Message = std::variant<Hello, Welcome, Reply, RegisterBuffer, UnregisterBuffer, ServiceBuffer,
                             ServiceBufferGone, BufferIdle, ReleaseFrame, PublishProvider, AddDevice, AddStream,
                             RemoveDevice, ClientConnected, ClientDisconnected, GetProperties, SetProperties,
                             StreamRequest, ConsumeResult, SendFrame, Consume, ScheduledOutputChanged,
                             PropertyRequest, DeviceStreamRequest, Frame, EnqueueSinkFrame, SinkFrameDone,
                             ObjectsChanged, ManageRequest, ManageEvent, StreamGone>;

std::vector<uint8_t> encode(const Message& message);
// How many file descriptors travel with a record of this kind.
size_t fdCount(const Message& message);

struct Decoded {
    std::optional<Message> message;
    std::string error;
};
Decoded decode(std::span<const uint8_t> record, size_t fdsReceived);

// The name of a record's type for log lines.
const char* messageName(const Message& message);

} // namespace camera::protocol
