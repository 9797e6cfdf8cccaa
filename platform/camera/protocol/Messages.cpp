// The records' fields in wire order, one write/read pair per kind, and the
// record header around them. Longer than most files because every kind's pair
// sits here side by side, where a change to one side shows the other.
#include "platform/camera/protocol/Messages.h"

#include "platform/camera/protocol/Wire.h"

#include <string_view>
#include <utility>

namespace camera::protocol {

namespace {

// Reads a one-byte enumeration and accepts only first to last, both included. On any other value
// it marks the reader failed and returns first, so the caller still gets a value inside the range
// and carries on; decode discards the message afterwards. For readEnum<Role>(in, 1, 3) the byte 4
// fails and yields Role 1. A new enumerator needs the bounds widened at each call for that type,
// or encode refuses it too.
template <typename Enum>
Enum readEnum(WireReader& in, uint8_t first, uint8_t last)
{
    uint8_t value = in.u8();
    if (value < first || value > last) {
        in.fail("enumeration value out of range");
        return static_cast<Enum>(first);
    }
    return static_cast<Enum>(value);
}

// Keeps only the low eight bits, so enumerators must lie between 0 and 255; 256 would go out as 0.
template <typename Enum>
void writeEnum(WireWriter& out, Enum value)
{
    out.u8(static_cast<uint8_t>(value));
}

// Writes the count first and then the strings. The count is not checked here against kMaxKeys:
// encode finds an overlong list when it decodes its own bytes.
void write(WireWriter& out, const std::vector<std::string>& keys)
{
    out.u32(static_cast<uint32_t>(keys.size()));
    for (const auto& key : keys)
        out.string(key);
}

void read(WireReader& in, std::vector<std::string>& keys)
{
    uint32_t count = in.count(kMaxKeys);
    // A failed read makes in.ok() false and ends the loop, so a truncated record does not keep
    // appending keys up to its claimed count.
    for (uint32_t i = 0; i < count && in.ok(); ++i) {
        std::string key = in.string(kMaxTextLength);
        // The empty key is still appended after the failure, which does no harm because decode
        // returns no message once the reader has failed.
        if (key.empty())
            in.fail("empty property key");
        keys.push_back(std::move(key));
    }
}

// The tag byte is the variant's own index, so the order of alternatives in PropertyValue is part
// of the wire format and must match the cases in the reader below. An int64_t goes out as tag 1
// and then the integer. std::monostate goes out as tag 0 alone, which is why it has no branch
// here.
void write(WireWriter& out, const PropertyValue& value)
{
    out.u8(static_cast<uint8_t>(value.index()));
    if (const auto* number = std::get_if<int64_t>(&value))
        out.i64(*number);
    else if (const auto* real = std::get_if<double>(&value))
        out.f64(*real);
    else if (const auto* text = std::get_if<std::string>(&value))
        out.string(*text);
    else if (const auto* time = std::get_if<media::Time>(&value))
        out.time(*time);
}

void read(WireReader& in, PropertyValue& value)
{
    switch (in.u8()) {
    case 0:
        value = std::monostate{};
        break;
    case 1:
        value = in.i64();
        break;
    case 2:
        value = in.f64();
        break;
    case 3:
        // A string value has the limit for property data, not the kMaxTextLength that applies to
        // its key.
        value = in.string(kMaxPropertyData);
        break;
    case 4:
        value = in.time();
        break;
    // The length of an unknown type's payload cannot be known, so nothing after it in the record
    // could be read correctly. The whole record fails instead of skipping one property.
    default:
        in.fail("unknown property value type");
    }
}

void write(WireWriter& out, const PropertyMap& properties)
{
    out.u32(static_cast<uint32_t>(properties.size()));
    for (const auto& [key, value] : properties) {
        out.string(key);
        write(out, value);
    }
}

// Entries are appended in wire order, and this function does not look for repeated keys: a key
// sent twice is appended twice.
void read(WireReader& in, PropertyMap& properties)
{
    uint32_t count = in.count(kMaxKeys);
    for (uint32_t i = 0; i < count && in.ok(); ++i) {
        std::string key = in.string(kMaxTextLength);
        if (key.empty())
            in.fail("empty property key");
        PropertyValue value;
        read(in, value);
        properties.emplace_back(std::move(key), std::move(value));
    }
}

void write(WireWriter& out, const SampleInfo& sample)
{
    out.u32(sample.pixelFormat);
    out.u32(sample.width);
    out.u32(sample.height);
    out.time(sample.duration);
    out.time(sample.presentationTime);
    out.time(sample.decodeTime);
    out.boolean(sample.dataReady);
}

// The fields carry no names or tags on the wire, so their order is the only thing that ties a
// value to its field. Swapping width and height on one side alone would still decode, with the two
// exchanged.
void read(WireReader& in, SampleInfo& sample)
{
    sample.pixelFormat = in.u32();
    sample.width = in.u32();
    sample.height = in.u32();
    sample.duration = in.time();
    sample.presentationTime = in.time();
    sample.decodeTime = in.time();
    sample.dataReady = in.boolean();
}

void write(WireWriter& out, const BufferRef& buffer)
{
    writeEnum(out, buffer.origin);
    out.u64(buffer.id);
}

void read(WireReader& in, BufferRef& buffer)
{
    buffer.origin = readEnum<BufferOrigin>(in, 0, 1);
    buffer.id = in.u64();
    // Buffer id 0 is never valid in a reference, so a BufferRef whose id was left at zero is
    // caught by encode before it is sent.
    if (buffer.id == 0)
        in.fail("buffer id 0");
}

void write(WireWriter& out, const FrameInfo& frame)
{
    out.u64(frame.token);
    out.u64(frame.serviceBufferId);
    write(out, frame.sample);
    out.u64(frame.sequence);
    out.u32(frame.discontinuity);
    out.u64(frame.hostTimeNs);
}

void read(WireReader& in, FrameInfo& frame)
{
    frame.token = in.u64();
    frame.serviceBufferId = in.u64();
    // The sample is written inline between the buffer id and the sequence, with no length of its
    // own. A field added to SampleInfo therefore changes the layout of each record that contains
    // one: SendFrame and EnqueueSinkFrame directly, Frame and ConsumeResult through FrameInfo.
    read(in, frame.sample);
    frame.sequence = in.u64();
    frame.discontinuity = in.u32();
    frame.hostTimeNs = in.u64();
}

void write(WireWriter& out, const FormatRecord& format)
{
    out.u32(format.pixelFormat);
    out.i32(format.width);
    out.i32(format.height);
    out.time(format.minFrameDuration);
    out.time(format.maxFrameDuration);
    out.u32(static_cast<uint32_t>(format.validFrameDurations.size()));
    for (const auto& duration : format.validFrameDurations)
        out.time(duration);
}

void read(WireReader& in, FormatRecord& format)
{
    format.pixelFormat = in.u32();
    format.width = in.i32();
    format.height = in.i32();
    // Width and height are signed on the wire, so this refuses negative sizes as well as zero: 640
    // by 0 and -1 by 480 both fail.
    if (format.width <= 0 || format.height <= 0)
        in.fail("format without a size");
    format.minFrameDuration = in.time();
    format.maxFrameDuration = in.time();
    // The list of durations may be empty; a count of 0 simply skips the loop.
    uint32_t count = in.count(kMaxFrameDurations);
    for (uint32_t i = 0; i < count && in.ok(); ++i)
        format.validFrameDurations.push_back(in.time());
}

// One pair of functions per record type.
void write(WireWriter& out, const Hello& m)
{
    out.u32(m.version);
    writeEnum(out, m.role);
    out.string(m.name);
}
void read(WireReader& in, Hello& m)
{
    // The version is only carried here and not compared with anything; whoever receives the Hello
    // has to judge it.
    m.version = in.u32();
    // Roles start at 1, so a zero byte is refused and not taken for a role.
    m.role = readEnum<Role>(in, 1, 3);
    m.name = in.string(kMaxTextLength);
}

void write(WireWriter& out, const Welcome& m)
{
    out.u32(m.version);
    out.u32(m.connectionId);
}
void read(WireReader& in, Welcome& m)
{
    m.version = in.u32();
    m.connectionId = in.u32();
}

void write(WireWriter& out, const Reply& m)
{
    out.u32(m.requestId);
    out.i32(m.status);
    out.string(m.error);
    out.bytes(m.data);
    write(out, m.properties);
}
void read(WireReader& in, Reply& m)
{
    m.requestId = in.u32();
    m.status = in.i32();
    m.error = in.string(kMaxTextLength);
    m.data = in.bytes(kMaxPropertyData);
    read(in, m.properties);
}

void write(WireWriter& out, const RegisterBuffer& m)
{
    out.u64(m.bufferId);
    out.u32(m.pixelFormat);
    out.u32(m.width);
    out.u32(m.height);
}
void read(WireReader& in, RegisterBuffer& m)
{
    m.bufferId = in.u64();
    m.pixelFormat = in.u32();
    m.width = in.u32();
    m.height = in.u32();
    // The same rule as in BufferRef: an id of 0 cannot be registered, so no later reference has to
    // deal with it. The descriptor that goes with this record is not part of the body; decode
    // checks its presence through fdCount.
    if (m.bufferId == 0)
        in.fail("buffer id 0");
}

void write(WireWriter& out, const UnregisterBuffer& m) { out.u64(m.bufferId); }
void read(WireReader& in, UnregisterBuffer& m) { m.bufferId = in.u64(); }

void write(WireWriter& out, const ServiceBuffer& m)
{
    out.u64(m.serviceBufferId);
    out.u32(m.pixelFormat);
    out.u32(m.width);
    out.u32(m.height);
}
void read(WireReader& in, ServiceBuffer& m)
{
    m.serviceBufferId = in.u64();
    m.pixelFormat = in.u32();
    m.width = in.u32();
    m.height = in.u32();
    if (m.serviceBufferId == 0)
        in.fail("buffer id 0");
}

void write(WireWriter& out, const ServiceBufferGone& m) { out.u64(m.serviceBufferId); }
void read(WireReader& in, ServiceBufferGone& m) { m.serviceBufferId = in.u64(); }

void write(WireWriter& out, const BufferIdle& m)
{
    out.u64(m.bufferId);
    out.u64(m.sendsProcessed);
}
void read(WireReader& in, BufferIdle& m)
{
    m.bufferId = in.u64();
    m.sendsProcessed = in.u64();
}

void write(WireWriter& out, const ReleaseFrame& m) { out.u64(m.token); }
void read(WireReader& in, ReleaseFrame& m) { m.token = in.u64(); }

void write(WireWriter& out, const PublishProvider& m) { write(out, m.keys); }
void read(WireReader& in, PublishProvider& m) { read(in, m.keys); }

void write(WireWriter& out, const AddDevice& m)
{
    out.u32(m.deviceId);
    out.string(m.name);
    out.string(m.uid);
    out.string(m.legacyUid);
    write(out, m.keys);
}
void read(WireReader& in, AddDevice& m)
{
    m.deviceId = in.u32();
    m.name = in.string(kMaxTextLength);
    m.uid = in.string(kMaxTextLength);
    m.legacyUid = in.string(kMaxTextLength);
    read(in, m.keys);
    // Only the UID is required. The name and the legacy UID may be empty and still decode.
    if (m.uid.empty())
        in.fail("device without a UID");
}

void write(WireWriter& out, const AddStream& m)
{
    out.u32(m.deviceId);
    out.u32(m.streamId);
    out.string(m.name);
    out.string(m.uid);
    writeEnum(out, m.direction);
    out.u32(m.clockType);
    // Formats are nested records of varying length, since each carries its own list of durations.
    // Only the count precedes them, so a reader has to parse each format in full to find where the
    // next begins.
    out.u32(static_cast<uint32_t>(m.formats.size()));
    for (const auto& format : m.formats)
        write(out, format);
    write(out, m.keys);
}
void read(WireReader& in, AddStream& m)
{
    m.deviceId = in.u32();
    m.streamId = in.u32();
    m.name = in.string(kMaxTextLength);
    m.uid = in.string(kMaxTextLength);
    m.direction = readEnum<Direction>(in, 0, 1);
    m.clockType = in.u32();
    uint32_t count = in.count(kMaxFormats);
    for (uint32_t i = 0; i < count && in.ok(); ++i) {
        FormatRecord format;
        read(in, format);
        // The format is appended even if reading it failed; the loop then stops at its in.ok()
        // test and decode drops the message.
        m.formats.push_back(std::move(format));
    }
    read(in, m.keys);
    if (m.uid.empty())
        in.fail("stream without a UID");
}

void write(WireWriter& out, const RemoveDevice& m) { out.u32(m.deviceId); }
void read(WireReader& in, RemoveDevice& m) { m.deviceId = in.u32(); }

void write(WireWriter& out, const ClientConnected& m)
{
    out.u32(m.requestId);
    out.u32(m.clientId);
    out.i32(m.pid);
    out.string(m.name);
}
void read(WireReader& in, ClientConnected& m)
{
    m.requestId = in.u32();
    m.clientId = in.u32();
    m.pid = in.i32();
    m.name = in.string(kMaxTextLength);
}

void write(WireWriter& out, const ClientDisconnected& m) { out.u32(m.clientId); }
void read(WireReader& in, ClientDisconnected& m) { m.clientId = in.u32(); }

void write(WireWriter& out, const GetProperties& m)
{
    out.u32(m.requestId);
    writeEnum(out, m.kind);
    out.u32(m.objectId);
    write(out, m.keys);
}
void read(WireReader& in, GetProperties& m)
{
    m.requestId = in.u32();
    // Object kinds start at 1 as well, so a zero byte fails here and in SetProperties.
    m.kind = readEnum<ObjectKind>(in, 1, 3);
    m.objectId = in.u32();
    read(in, m.keys);
}

void write(WireWriter& out, const SetProperties& m)
{
    out.u32(m.requestId);
    writeEnum(out, m.kind);
    out.u32(m.objectId);
    write(out, m.properties);
}
void read(WireReader& in, SetProperties& m)
{
    m.requestId = in.u32();
    m.kind = readEnum<ObjectKind>(in, 1, 3);
    m.objectId = in.u32();
    read(in, m.properties);
}

void write(WireWriter& out, const StreamRequest& m)
{
    out.u32(m.requestId);
    writeEnum(out, m.action);
    out.u32(m.streamId);
    out.u32(m.clientId);
}
void read(WireReader& in, StreamRequest& m)
{
    m.requestId = in.u32();
    m.action = readEnum<StreamAction>(in, 1, 2);
    m.streamId = in.u32();
    m.clientId = in.u32();
}

void write(WireWriter& out, const ConsumeResult& m)
{
    out.u32(m.requestId);
    out.i32(m.status);
    out.string(m.error);
    // The flag tells the reader whether a frame follows. Without one, moreWaiting comes directly
    // after the flag, so both sides must test the flag or each later byte would be misread.
    out.boolean(m.frame.has_value());
    if (m.frame)
        write(out, *m.frame);
    out.boolean(m.moreWaiting);
}
void read(WireReader& in, ConsumeResult& m)
{
    m.requestId = in.u32();
    m.status = in.i32();
    m.error = in.string(kMaxTextLength);
    if (in.boolean()) {
        FrameInfo frame;
        read(in, frame);
        m.frame = frame;
    }
    m.moreWaiting = in.boolean();
}

void write(WireWriter& out, const SendFrame& m)
{
    out.u32(m.streamId);
    write(out, m.buffer);
    write(out, m.sample);
    out.u32(m.discontinuity);
    out.u64(m.hostTimeNs);
}
void read(WireReader& in, SendFrame& m)
{
    m.streamId = in.u32();
    read(in, m.buffer);
    read(in, m.sample);
    m.discontinuity = in.u32();
    m.hostTimeNs = in.u64();
}

void write(WireWriter& out, const Consume& m)
{
    out.u32(m.requestId);
    out.u32(m.streamId);
    out.u32(m.clientId);
}
void read(WireReader& in, Consume& m)
{
    m.requestId = in.u32();
    m.streamId = in.u32();
    m.clientId = in.u32();
}

void write(WireWriter& out, const ScheduledOutputChanged& m)
{
    out.u32(m.streamId);
    out.u64(m.sequence);
    out.u64(m.hostTimeNs);
}
void read(WireReader& in, ScheduledOutputChanged& m)
{
    m.streamId = in.u32();
    m.sequence = in.u64();
    m.hostTimeNs = in.u64();
}

void write(WireWriter& out, const PropertyRequest& m)
{
    out.u32(m.requestId);
    writeEnum(out, m.operation);
    out.u32(m.objectId);
    out.u32(m.selector);
    out.u32(m.scope);
    out.u32(m.element);
    out.bytes(m.data);
}
void read(WireReader& in, PropertyRequest& m)
{
    m.requestId = in.u32();
    m.operation = readEnum<PropertyOperation>(in, 1, 3);
    m.objectId = in.u32();
    m.selector = in.u32();
    m.scope = in.u32();
    m.element = in.u32();
    m.data = in.bytes(kMaxPropertyData);
}

void write(WireWriter& out, const DeviceStreamRequest& m)
{
    out.u32(m.requestId);
    writeEnum(out, m.action);
    out.u32(m.deviceId);
    out.u32(m.streamId);
}
void read(WireReader& in, DeviceStreamRequest& m)
{
    m.requestId = in.u32();
    m.action = readEnum<StreamAction>(in, 1, 2);
    m.deviceId = in.u32();
    m.streamId = in.u32();
}

void write(WireWriter& out, const Frame& m)
{
    out.u32(m.streamId);
    write(out, m.frame);
}
void read(WireReader& in, Frame& m)
{
    m.streamId = in.u32();
    read(in, m.frame);
}

void write(WireWriter& out, const EnqueueSinkFrame& m)
{
    out.u32(m.streamId);
    write(out, m.buffer);
    write(out, m.sample);
    out.u64(m.clientSequence);
}
void read(WireReader& in, EnqueueSinkFrame& m)
{
    m.streamId = in.u32();
    read(in, m.buffer);
    read(in, m.sample);
    m.clientSequence = in.u64();
}

void write(WireWriter& out, const SinkFrameDone& m)
{
    out.u32(m.streamId);
    out.u64(m.clientSequence);
    out.boolean(m.consumed);
}
void read(WireReader& in, SinkFrameDone& m)
{
    m.streamId = in.u32();
    m.clientSequence = in.u64();
    m.consumed = in.boolean();
}

// This kind has no fields, so its record is a header with a body length of 0. The empty pair is
// still needed because encodeUnchecked and readAlternative call write and read for each
// alternative of Message. Any body byte sent with it makes decode report trailing bytes.
void write(WireWriter&, const ObjectsChanged&) {}
void read(WireReader&, ObjectsChanged&) {}

void write(WireWriter& out, const StreamGone& m) { out.u32(m.streamId); }
void read(WireReader& in, StreamGone& m) { m.streamId = in.u32(); }

void write(WireWriter& out, const ManageRequest& m)
{
    out.u32(m.requestId);
    writeEnum(out, m.action);
    out.string(m.identifier);
    out.string(m.path);
    out.boolean(m.flag);
}
void read(WireReader& in, ManageRequest& m)
{
    m.requestId = in.u32();
    m.action = readEnum<ManageAction>(in, 1, 6);
    m.identifier = in.string(kMaxTextLength);
    // Paths have their own limit, separate from the one for identifiers.
    m.path = in.string(kMaxPathLength);
    m.flag = in.boolean();
}

void write(WireWriter& out, const ManageEvent& m)
{
    out.u32(m.requestId);
    writeEnum(out, m.kind);
    out.i32(m.code);
    out.string(m.identifier);
    out.string(m.version);
    out.string(m.text);
}
void read(WireReader& in, ManageEvent& m)
{
    m.requestId = in.u32();
    m.kind = readEnum<ManageEventKind>(in, 1, 6);
    m.code = in.i32();
    m.identifier = in.string(kMaxTextLength);
    m.version = in.string(kMaxTextLength);
    // The event's text is bounded by kMaxPathLength, unlike the identifier and version before it.
    m.text = in.string(kMaxPathLength);
}

// Every record kind's name for log lines, by its type number. The check below
// holds the table to the Message variant: a row for each kind's kWireType,
// none twice and none other; the protocol's tests pin each kind's number and
// name.
struct WireKind {
    uint16_t type;
    std::string_view name;
};
constexpr WireKind kKinds[] = {
    {1, "Hello"},
    {2, "Welcome"},
    {3, "Reply"},
    {4, "RegisterBuffer"},
    {5, "UnregisterBuffer"},
    {6, "ServiceBuffer"},
    {7, "ServiceBufferGone"},
    {8, "BufferIdle"},
    {9, "ReleaseFrame"},
    {10, "PublishProvider"},
    {11, "AddDevice"},
    {12, "AddStream"},
    {13, "RemoveDevice"},
    {14, "ClientConnected"},
    {15, "ClientDisconnected"},
    {16, "GetProperties"},
    {17, "SetProperties"},
    {18, "StreamRequest"},
    {19, "ConsumeResult"},
    {20, "SendFrame"},
    {21, "Consume"},
    {22, "ScheduledOutputChanged"},
    {23, "PropertyRequest"},
    {24, "DeviceStreamRequest"},
    {25, "Frame"},
    {26, "EnqueueSinkFrame"},
    {27, "SinkFrameDone"},
    {28, "ObjectsChanged"},
    {29, "ManageRequest"},
    {30, "ManageEvent"},
    {31, "StreamGone"},
};

// Compares kKinds with the alternatives of Message at compile time. The sizes are equal, the type
// numbers are distinct and each has exactly one row, so no row can be left over for a number that
// no kind uses. The rows may stand in any order. It cannot tell whether a name fits its number.
template <size_t... Index>
constexpr bool kindsAgree(std::index_sequence<Index...>)
{
    // Equal sizes also keep kKinds[i] in bounds below, where i runs over the alternatives.
    if (std::size(kKinds) != sizeof...(Index))
        return false;
    const uint16_t types[] = {std::variant_alternative_t<Index, Message>::kWireType...};
    for (size_t i = 0; i < std::size(types); ++i) {
        // Here i walks two independent lists, the types in Message order and the names in table
        // order; the two need not belong to the same kind. An empty name is refused because nameOf
        // uses it to mean an unknown type.
        if (types[i] == 0 || kKinds[i].name.empty())
            return false;
        for (size_t j = 0; j < i; ++j) {
            if (types[j] == types[i] || kKinds[j].name == kKinds[i].name)
                return false;
        }
        // Counts the rows with this number: 0 means the kind has no name, 2 means the number was
        // entered twice.
        size_t rows = 0;
        for (const auto& kind : kKinds) {
            if (kind.type == types[i])
                ++rows;
        }
        if (rows != 1)
            return false;
    }
    return true;
}
// The table has 31 rows, so adding a 32nd kind to Message stops the build here until it gets a
// row.
static_assert(kindsAgree(std::make_index_sequence<std::variant_size_v<Message>>()),
              "kKinds must name every Message kind once, by its kWireType");

// Returns an empty view for a number not in the table. decode asks only after readAlternative has
// recognised the type, so its messages always have a name.
constexpr std::string_view nameOf(uint16_t type)
{
    for (const auto& kind : kKinds) {
        if (kind.type == type)
            return kind.name;
    }
    return {};
}

// Turns the type number known at run time into a compile-time alternative by trying each index of
// Message in turn. The unnamed namespace is not searched by argument-dependent lookup, so each
// kind's read must be declared above this template to be found. An empty result means only that
// the type is unknown.
template <size_t Index = 0>
std::optional<Message> readAlternative(uint16_t type, WireReader& in)
{
    // The test must be if constexpr: at the index past the end, std::variant_alternative_t would
    // not compile.
    if constexpr (Index < std::variant_size_v<Message>) {
        using Kind = std::variant_alternative_t<Index, Message>;
        if (type == Kind::kWireType) {
            Kind value;
            read(in, value);
            // The message is returned even if read failed partway, so the caller must check
            // in.ok() before using it.
            return Message(std::in_place_index<Index>, std::move(value));
        }
        return readAlternative<Index + 1>(type, in);
    } else {
        return std::nullopt;
    }
}

} // namespace

// Builds the record without checking limits: the header with a placeholder length, then the body,
// then the real length written over the placeholder. A message that breaks a rule still yields
// bytes, which decode would refuse.
std::vector<uint8_t> encodeUnchecked(const Message& message)
{
    WireWriter out;
    out.u16(wireType(message));
    // The reserved field; decode refuses a record where it is not 0.
    out.u16(0);
    // Holds the place of the body length, at bytes 4 to 7, until the body has been written.
    out.u32(0);
    std::visit([&out](const auto& value) { write(out, value); }, message);
    auto& bytes = out.data();
    // The body's length goes in last, little-endian like every field.
    uint32_t bodyLength = static_cast<uint32_t>(bytes.size() - kHeaderSize);
    // A body of 300 bytes, 0x12C, is stored as 2C 01 00 00. Shifting the value makes the result
    // the same on a host of either byte order.
    for (size_t i = 0; i < sizeof bodyLength; ++i)
        bytes[4 + i] = static_cast<uint8_t>(bodyLength >> (8 * i));
    // bytes is a reference into the writer, so without std::move the return would copy the whole
    // record.
    return std::move(bytes);
}

// Returns either the bytes with an empty error or no bytes with the reason; an AddDevice without a
// UID gives an error starting with "AddDevice: ". The price is one full decode for each message
// sent.
Encoded encode(const Message& message)
{
    // The receiver's own check, so the two ends cannot disagree on a limit.
    auto bytes = encodeUnchecked(message);
    // The count passed is the one the kind requires, so the descriptor check always agrees here.
    // Attaching the descriptor itself is left to the caller.
    auto checked = decode(bytes, fdCount(message));
    if (!checked.message)
        return {{}, std::move(checked.error)};
    return {std::move(bytes), {}};
}

// The number of file descriptors that must travel beside the record: one for the two kinds that
// hand over a buffer, none for the rest. A new kind that carries a descriptor must be added here,
// or decode will refuse it when it arrives with one.
size_t fdCount(const Message& message)
{
    return std::holds_alternative<RegisterBuffer>(message) || std::holds_alternative<ServiceBuffer>(message) ? 1 : 0;
}

// Checks the header before reading the body, and returns a message only when the whole record is
// valid; otherwise it returns just the reason. It receives only the number of descriptors, so
// closing them after a failure remains the caller's task.
Decoded decode(std::span<const uint8_t> record, size_t fdsReceived)
{
    // This has to come first: taking the first kHeaderSize bytes of a shorter span is undefined,
    // and the subtraction in the length check below would wrap around.
    if (record.size() < kHeaderSize)
        return {std::nullopt, "record shorter than its header"};
    if (record.size() > kMaxRecordSize)
        return {std::nullopt, "record larger than " + std::to_string(kMaxRecordSize) + " bytes"};
    WireReader header(record.first(kHeaderSize));
    uint16_t type = header.u16();
    uint16_t reserved = header.u16();
    uint32_t bodyLength = header.u32();
    if (reserved != 0)
        return {std::nullopt, "reserved header field is not zero"};
    // The length must match exactly, neither more nor less, so two records run together or one cut
    // short are both refused here.
    if (bodyLength != record.size() - kHeaderSize)
        return {std::nullopt, "body length disagrees with the record size"};
    WireReader body(record.subspan(kHeaderSize));
    auto message = readAlternative(type, body);
    if (!message)
        return {std::nullopt, "unknown record type " + std::to_string(type)};
    std::string name(nameOf(type));
    // Tested before atEnd, because a failed read can leave bytes behind, and reporting those as
    // trailing would hide the real cause.
    if (!body.ok())
        return {std::nullopt, name + ": " + body.error()};
    // Bytes left after a successful read mean that the sender wrote more fields than this reader
    // knows for the kind.
    if (!body.atEnd())
        return {std::nullopt, name + ": trailing bytes"};
    // Comes last because the expected number depends on the kind. A missing descriptor and an
    // extra one both fail: RegisterBuffer with 0 or 2 is refused, and so is a Hello with 1.
    if (fdCount(*message) != fdsReceived)
        return {std::nullopt, name + ": carries " + std::to_string(fdsReceived) + " file descriptors, expected "
                    + std::to_string(fdCount(*message))};
    return {std::move(message), {}};
}

// The number comes from the type of the alternative held, not from its index in Message, so
// reordering the variant leaves the wire numbers unchanged.
uint16_t wireType(const Message& message)
{
    return std::visit([](const auto& value) { return std::decay_t<decltype(value)>::kWireType; }, message);
}

// The pointer refers to static storage: it stays valid for the life of the program and must not be
// freed.
const char* messageName(const Message& message)
{
    // Every name in kKinds is a literal, so its data ends in a NUL.
    return nameOf(wireType(message)).data();
}

} // namespace camera::protocol
