// The camera service's records. Each record travels as one packet of a
// SOCK_SEQPACKET connection: an 8-byte header (type, zero, body length) and a
// body of typed fields, all little-endian. Each record kind has its type
// number on the wire in its kWireType, fixed for good: peers rely on it, so
// the order of the Message variant means nothing on the wire. Pixel memory never travels in a record: a buffer's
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
    static constexpr uint16_t kWireType = 1;
    uint32_t version = kProtocolVersion;
    Role role = Role::client;
    std::string name;
};
struct Welcome {
    static constexpr uint16_t kWireType = 2;
    uint32_t version = kProtocolVersion;
    uint32_t connectionId = 0;
};
struct Reply {
    static constexpr uint16_t kWireType = 3;
    uint32_t requestId = 0;
    int32_t status = 0;
    std::string error;
    std::vector<uint8_t> data;
    PropertyMap properties;
};

// --- buffers ---
struct RegisterBuffer { // carries the memfd
    static constexpr uint16_t kWireType = 4;
    uint64_t bufferId = 0;
    uint32_t pixelFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};
struct UnregisterBuffer {
    static constexpr uint16_t kWireType = 5;
    uint64_t bufferId = 0;
};
struct ServiceBuffer { // carries the memfd
    static constexpr uint16_t kWireType = 6;
    uint64_t serviceBufferId = 0;
    uint32_t pixelFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};
struct ServiceBufferGone {
    static constexpr uint16_t kWireType = 7;
    uint64_t serviceBufferId = 0;
};
// Every use of the sender's buffer up to `sendsProcessed` sends has ended.
struct BufferIdle {
    static constexpr uint16_t kWireType = 8;
    uint64_t bufferId = 0;
    uint64_t sendsProcessed = 0;
};
struct ReleaseFrame {
    static constexpr uint16_t kWireType = 9;
    uint64_t token = 0;
};

// --- extension publishing ---
struct PublishProvider {
    static constexpr uint16_t kWireType = 10;
    std::vector<std::string> keys;
};
struct AddDevice {
    static constexpr uint16_t kWireType = 11;
    uint32_t deviceId = 0;
    std::string name;
    std::string uid;
    std::string legacyUid;
    std::vector<std::string> keys;
};
struct AddStream {
    static constexpr uint16_t kWireType = 12;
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
    static constexpr uint16_t kWireType = 13;
    uint32_t deviceId = 0;
};

// --- service to extension ---
struct ClientConnected {
    static constexpr uint16_t kWireType = 14;
    uint32_t requestId = 0;
    uint32_t clientId = 0;
    int32_t pid = 0;
    std::string name;
};
struct ClientDisconnected {
    static constexpr uint16_t kWireType = 15;
    uint32_t clientId = 0;
};
struct GetProperties {
    static constexpr uint16_t kWireType = 16;
    uint32_t requestId = 0;
    ObjectKind kind = ObjectKind::provider;
    uint32_t objectId = 0;
    std::vector<std::string> keys;
};
struct SetProperties {
    static constexpr uint16_t kWireType = 17;
    uint32_t requestId = 0;
    ObjectKind kind = ObjectKind::provider;
    uint32_t objectId = 0;
    PropertyMap properties;
};
struct StreamRequest {
    static constexpr uint16_t kWireType = 18;
    uint32_t requestId = 0;
    StreamAction action = StreamAction::start;
    uint32_t streamId = 0;
    uint32_t clientId = 0;
};
struct ConsumeResult {
    static constexpr uint16_t kWireType = 19;
    uint32_t requestId = 0;
    int32_t status = 0;
    std::string error;
    std::optional<FrameInfo> frame;
    bool moreWaiting = false;
};

// --- extension to service ---
struct SendFrame {
    static constexpr uint16_t kWireType = 20;
    uint32_t streamId = 0;
    BufferRef buffer;
    SampleInfo sample;
    uint32_t discontinuity = 0;
    uint64_t hostTimeNs = 0;
};
struct Consume {
    static constexpr uint16_t kWireType = 21;
    uint32_t requestId = 0;
    uint32_t streamId = 0;
    uint32_t clientId = 0;
};
// From an extension: streamId is its own stream id. To a client: the
// stream's object id.
struct ScheduledOutputChanged {
    static constexpr uint16_t kWireType = 22;
    uint32_t streamId = 0;
    uint64_t sequence = 0;
    uint64_t hostTimeNs = 0;
};

// --- client ---
struct PropertyRequest {
    static constexpr uint16_t kWireType = 23;
    uint32_t requestId = 0;
    PropertyOperation operation = PropertyOperation::getDataSize;
    uint32_t objectId = 0;
    uint32_t selector = 0;
    uint32_t scope = 0;
    uint32_t element = 0;
    std::vector<uint8_t> data;
};
struct DeviceStreamRequest {
    static constexpr uint16_t kWireType = 24;
    uint32_t requestId = 0;
    StreamAction action = StreamAction::start;
    uint32_t deviceId = 0;
    uint32_t streamId = 0;
};
struct Frame {
    static constexpr uint16_t kWireType = 25;
    uint32_t streamId = 0;
    FrameInfo frame;
};
struct EnqueueSinkFrame {
    static constexpr uint16_t kWireType = 26;
    uint32_t streamId = 0;
    BufferRef buffer;
    SampleInfo sample;
    uint64_t clientSequence = 0;
};
// The service took the entry out of the client's sink queue: consumed by the
// extension, or discarded (stream stopped).
struct SinkFrameDone {
    static constexpr uint16_t kWireType = 27;
    uint32_t streamId = 0;
    uint64_t clientSequence = 0;
    bool consumed = false;
};
struct ObjectsChanged {
    static constexpr uint16_t kWireType = 28;
};
// A stream this client started went away with its extension; it is no
// longer started, and starting it again when it is back is the client's to do.
struct StreamGone {
    static constexpr uint16_t kWireType = 31;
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
    static constexpr uint16_t kWireType = 29;
    uint32_t requestId = 0;
    ManageAction action = ManageAction::list;
    std::string identifier;
    std::string path;
    bool flag = false; // replaceDecision: replace
};
struct ManageEvent {
    static constexpr uint16_t kWireType = 30;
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

// A record ready to send, or why its receiver would refuse it (then no bytes).
struct Encoded {
    std::vector<uint8_t> bytes;
    std::string error;
    bool ok() const { return error.empty(); }
};
// The record of a message, checked as decode() checks what it receives (with
// fdCount() descriptors), so that a message the receiver would refuse and
// drop the connection for fails here, at the sender.
Encoded encode(const Message& message);
// The record's bytes without the checks: for tests and probes that build
// records a receiver must refuse.
std::vector<uint8_t> encodeUnchecked(const Message& message);
// How many file descriptors travel with a record of this kind.
size_t fdCount(const Message& message);
// The type number a record of this kind carries in its header.
uint16_t wireType(const Message& message);

struct Decoded {
    std::optional<Message> message;
    std::string error;
};
Decoded decode(std::span<const uint8_t> record, size_t fdsReceived);

// The name of a record's type for log lines.
const char* messageName(const Message& message);

} // namespace camera::protocol
