/*
 * Checks the camera protocol from message to bytes and back, then over a real socket pair.
 * Messages go through encode and decode, and raw bytes are pinned where peers depend on them.
 * Records that break a rule are written by hand or made by altering good ones, since encode
 * refuses to produce some of them. The codec tests pass decode just a count of descriptors, so
 * only the socket test opens real ones. The tests share no state apart from the record helper.
 */
#include "platform/camera/protocol/Messages.h"
#include "platform/camera/protocol/Socket.h"
#include "platform/camera/protocol/Wire.h"
#include "platform/media/FourCC.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace camera::protocol;
using media::Time;

namespace {

// Puts the 8-byte header in front of a body: type, reserved, then body length. The length is taken
// from the body given, so it matches even when the body is cut short, and decode gets past the
// header to the fields. Type 2 with an 8-byte body starts 02 00 00 00 08 00 00 00.
std::vector<uint8_t> record(uint16_t type, const std::vector<uint8_t>& body, uint16_t reserved = 0)
{
    WireWriter out;
    out.u16(type);
    out.u16(reserved);
    out.u32(static_cast<uint32_t>(body.size()));
    auto bytes = out.data();
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

} // namespace

// Goes from message to bytes to message to bytes and compares the two byte strings, so the message
// types need no equality operator.
TEST(ProtocolDecoder, RoundTripsEveryKindOfField)
{
    FormatRecord format{media::kPixelFormatBGRA, 1280, 720, Time::make(1, 30), Time::make(1, 30), {Time::make(1, 15)}};
    // Mixes a nanosecond timescale, a plain 1/30 and an invalid time, so both states of a time
    // cross the wire.
    SampleInfo sample{media::kPixelFormat420v, 64, 48, Time::make(1, 30), Time::make(123456789, 1'000'000'000), Time::invalid(), true};
    // Picked for the shapes of their fields: lists within lists, the five property value types
    // including the empty one, an optional frame both present and absent, a negative status, and
    // empty text and data.
    std::vector<Message> messages = {
        Hello{kProtocolVersion, Role::extension, "test"},
        AddStream{7, 9, "Video", "3D2C", Direction::sink, 1, {format, format}, {"activeFormatIndex"}},
        SetProperties{5, ObjectKind::device, 3,
                      {{"4cc_xfrm_glob_0000", int64_t{6}}, {"model", std::string("x")}, {"r", 0.5},
                       {"frameDuration", Time::make(1, 30)}, {"none", std::monostate{}}}},
        ConsumeResult{4, 0, "", FrameInfo{1, 2, sample, 3, 4, 5}, true},
        ConsumeResult{4, -1, "stopped", std::nullopt, false},
        PropertyRequest{8, PropertyOperation::setData, 17, media::fourCC("xfrm"), media::fourCC("glob"), 0, {6, 0, 0, 0}},
        ManageRequest{1, ManageAction::activate, "com.example.ext", "/opt/ext.systemextension", false},
        ManageRequest{2, ManageAction::watch, "", "", false},
        ObjectsChanged{},
        StreamGone{12},
        Reply{3, 0, "", {}, {}}, // empty data and text
    };
    for (const auto& message : messages) {
        auto encoded = encode(message);
        ASSERT_TRUE(encoded.ok()) << messageName(message) << ": " << encoded.error;
        auto decoded = decode(encoded.bytes, fdCount(message));
        ASSERT_TRUE(decoded.message) << messageName(message) << ": " << decoded.error;
        EXPECT_EQ(encode(*decoded.message).bytes, encoded.bytes) << messageName(message);
    }
    // Kept apart from the list because this kind must come with a descriptor; the 1 stands for it,
    // and no file is opened.
    auto withFd = encode(RegisterBuffer{1, media::kPixelFormatBGRA, 16, 16});
    ASSERT_TRUE(withFd.ok()) << withFd.error;
    EXPECT_TRUE(decode(withFd.bytes, 1).message);
}

// Peers and the fuzz corpus rely on these numbers: a kind keeps its number
// whatever its place in the Message variant.
TEST(ProtocolWire, EveryKindKeepsItsNumberAndName)
{
    // The table below goes through the checking encoder, so rows whose defaults would be refused
    // are given usable values, such as a buffer id other than 0.
    SampleInfo sample{media::kPixelFormatBGRA, 2, 2, Time::make(1, 30), Time::make(1, 30), Time::make(1, 30), true};
    struct Kind {
        Message message;
        uint16_t type;
        const char* name;
    } kinds[] = {
        {Hello{}, 1, "Hello"},
        {Welcome{}, 2, "Welcome"},
        {Reply{}, 3, "Reply"},
        {RegisterBuffer{1}, 4, "RegisterBuffer"},
        {UnregisterBuffer{}, 5, "UnregisterBuffer"},
        {ServiceBuffer{1}, 6, "ServiceBuffer"},
        {ServiceBufferGone{}, 7, "ServiceBufferGone"},
        {BufferIdle{}, 8, "BufferIdle"},
        {ReleaseFrame{}, 9, "ReleaseFrame"},
        {PublishProvider{}, 10, "PublishProvider"},
        {AddDevice{1, "Camera", "uid", "", {}}, 11, "AddDevice"},
        {AddStream{1, 2, "Video", "uid", Direction::source, 0, {}, {}}, 12, "AddStream"},
        {RemoveDevice{}, 13, "RemoveDevice"},
        {ClientConnected{}, 14, "ClientConnected"},
        {ClientDisconnected{}, 15, "ClientDisconnected"},
        {GetProperties{}, 16, "GetProperties"},
        {SetProperties{}, 17, "SetProperties"},
        {StreamRequest{}, 18, "StreamRequest"},
        {ConsumeResult{}, 19, "ConsumeResult"},
        {SendFrame{1, {BufferOrigin::sender, 1}, sample, 0, 0}, 20, "SendFrame"},
        {Consume{}, 21, "Consume"},
        {ScheduledOutputChanged{}, 22, "ScheduledOutputChanged"},
        {PropertyRequest{}, 23, "PropertyRequest"},
        {DeviceStreamRequest{}, 24, "DeviceStreamRequest"},
        {Frame{}, 25, "Frame"},
        {EnqueueSinkFrame{1, {BufferOrigin::service, 1}, sample, 1}, 26, "EnqueueSinkFrame"},
        {SinkFrameDone{}, 27, "SinkFrameDone"},
        {ObjectsChanged{}, 28, "ObjectsChanged"},
        {ManageRequest{}, 29, "ManageRequest"},
        {ManageEvent{}, 30, "ManageEvent"},
        {StreamGone{}, 31, "StreamGone"},
    };
    // Holds variant indexes, not wire numbers. Duplicates collapse, so its size reaches the
    // variant's size only if each kind has a row; adding a kind without a row fails the check
    // after the loop.
    std::set<size_t> alternatives;
    for (const auto& kind : kinds) {
        alternatives.insert(kind.message.index());
        EXPECT_EQ(wireType(kind.message), kind.type) << kind.name;
        EXPECT_STREQ(messageName(kind.message), kind.name);
        auto encoded = encode(kind.message);
        ASSERT_TRUE(encoded.ok()) << kind.name << ": " << encoded.error;
        // Puts the type together from its two bytes, low byte first: 20 is stored as 14 00 in hex
        // and reads back as 0x14 | 0 << 8.
        EXPECT_EQ(encoded.bytes[0] | encoded.bytes[1] << 8, kind.type) << kind.name;

        // A record built by hand with the number decodes to the same kind.
        std::vector<uint8_t> body(encoded.bytes.begin() + kHeaderSize, encoded.bytes.end());
        // Takes the number from the table rather than from the encoder, so a number changed in
        // both directions at once would still be noticed.
        auto decoded = decode(record(kind.type, body), fdCount(kind.message));
        ASSERT_TRUE(decoded.message) << kind.name << ": " << decoded.error;
        EXPECT_EQ(decoded.message->index(), kind.message.index()) << kind.name;
    }
    EXPECT_EQ(alternatives.size(), std::variant_size_v<Message>) << "a kind is missing from the table";
    // The numbers run from 1 without gaps, so with 31 kinds the first unused one is 32.
    EXPECT_FALSE(decode(record(std::variant_size_v<Message> + 1, {}), 0).message);
}

// Every number crosses the wire least significant byte first, whatever the
// host's byte order.
TEST(ProtocolWire, WritesAndReadsLittleEndian)
{
    // Header first: type 2, reserved 0, body length 8. The body is two 32-bit numbers, 1 and then
    // 0x01020304 with its bytes reversed.
    EXPECT_EQ(encode(Welcome{1, 0x01020304}).bytes,
              (std::vector<uint8_t>{2, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0x04, 0x03, 0x02, 0x01}));

    WireWriter out;
    out.u16(0x0102);
    out.u64(0x0102030405060708);
    out.i32(-2);
    out.f64(0.5);
    // Fields are packed without padding: 2 + 8 + 4 + 8 = 22 bytes. -2 is 0xfffffffe in two's
    // complement, and 0.5 is 0x3fe0000000000000 as an IEEE double, hence six zero bytes before e0
    // 3f.
    const std::vector<uint8_t> expected = {0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                                           0xfe, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0xe0, 0x3f};
    EXPECT_EQ(out.data(), expected);
    // The bytes carry no field types, so the reads must follow the order of the writes. The
    // closing atEnd check shows that they used up exactly as many bytes.
    WireReader in(expected);
    EXPECT_EQ(in.u16(), 0x0102);
    EXPECT_EQ(in.u64(), 0x0102030405060708u);
    EXPECT_EQ(in.i32(), -2);
    EXPECT_EQ(in.f64(), 0.5);
    EXPECT_TRUE(in.ok() && in.atEnd());
}

// What the receiver would refuse, and drop the connection for, fails at the
// sender with a reason and yields nothing to send.
TEST(ProtocolWire, SenderRefusesWhatTheReceiverWould)
{
    // Neither the number of keys nor the size of a value is over its own limit, but 64 values of
    // 4096 bytes make 262144, so only the limit on the whole record, 65536, is broken.
    PropertyMap bulky;
    for (uint32_t i = 0; i < kMaxKeys; ++i)
        bulky.emplace_back("k" + std::to_string(i), std::string(kMaxPropertyData, 'x'));
    // The NUL case gives std::string a length of 3; built from the literal alone it would stop at
    // the NUL and hold a valid "a".
    struct Case {
        Message message;
        const char* reason;
    } cases[] = {
        {Hello{kProtocolVersion, Role::client, std::string(kMaxTextLength + 1, 'n')}, "Hello: text longer than 256"},
        {ManageRequest{1, ManageAction::activate, "id", std::string(kMaxPathLength + 1, 'p'), false},
         "ManageRequest: text longer than 4096"},
        {PublishProvider{std::vector<std::string>(kMaxKeys + 1, "key")}, "PublishProvider: list longer than 64"},
        {Reply{1, 0, "", std::vector<uint8_t>(kMaxPropertyData + 1), {}}, "Reply: data longer than 4096"},
        {Reply{1, 0, "", {}, bulky}, "record larger than 65536"},
        {Hello{kProtocolVersion, Role::client, std::string("a\0b", 3)}, "Hello: text holds a NUL"},
        {RegisterBuffer{0, media::kPixelFormatBGRA, 16, 16}, "RegisterBuffer: buffer id 0"},
    };
    for (const auto& c : cases) {
        auto encoded = encode(c.message);
        EXPECT_FALSE(encoded.ok()) << c.reason;
        // Looks for the reason within the error, so the encoder may add text around it, but
        // changing the reason's own wording breaks this test.
        EXPECT_NE(encoded.error.find(c.reason), std::string::npos) << encoded.error;
        EXPECT_TRUE(encoded.bytes.empty()) << c.reason;
    }
}

TEST(ProtocolDecoder, RefusesMalformedRecords)
{
    // A valid record to alter below. Its body is 10 bytes: a 4-byte version, a 1-byte role, a
    // 4-byte text length and "x".
    auto hello = encodeUnchecked(Hello{kProtocolVersion, Role::client, "x"});
    auto frame = encodeUnchecked(Frame{1, FrameInfo{}});
    std::vector<uint8_t> helloBody(hello.begin() + kHeaderSize, hello.end());

    // The claimed length is the largest a u32 holds; a bounds check that added it to the read
    // position in 32 bits would wrap round and let it pass.
    WireWriter longText;
    longText.u32(1);
    longText.u8(2);
    longText.u32(0xffffffff); // text length far past the record
    WireWriter nulText;
    nulText.u32(1);
    nulText.u8(2);
    nulText.string(std::string("a\0b", 3));
    // Only the count, 65, is written; no keys follow it.
    WireWriter manyKeys;
    manyKeys.u32(kMaxKeys + 1);
    // The fields before the time must stay in the wire order of Frame, or the decoder would read
    // other bytes as the time. A timescale is a divisor, so 0 gives no usable time.
    WireWriter badTime; // Frame whose duration is "valid" with timescale 0
    badTime.u32(1);
    badTime.u64(1);
    badTime.u64(1);
    badTime.u32(media::kPixelFormatBGRA);
    badTime.u32(2);
    badTime.u32(2);
    badTime.time(Time{1, 0, true});
    WireWriter notFinite;
    notFinite.u32(1);
    notFinite.u8(2);
    notFinite.u32(1);
    notFinite.u32(0);
    notFinite.u32(1);
    notFinite.string("k");
    notFinite.u8(2);
    notFinite.f64(std::numeric_limits<double>::quiet_NaN());
    // One property, "k", whose value type byte is 9, which names no type.
    WireWriter badValueType;
    badValueType.u32(1);
    badValueType.u8(2);
    badValueType.u32(1);
    badValueType.u32(1);
    badValueType.string("k");
    badValueType.u8(9);

    // The body alone is 65536 bytes, so the header takes the record 8 bytes over the limit while
    // its length field stays correct.
    auto oversized = record(wireType(Hello{}), std::vector<uint8_t>(kMaxRecordSize, 0));
    auto trailing = hello;
    trailing.push_back(0);
    // Byte 4 is the low byte of the body length. Raising it from 10 to 11 covers the added byte;
    // otherwise the record would be refused for a length mismatch instead.
    trailing[4] += 1;
    auto badRole = helloBody;
    // The role follows the 4-byte version. This is a body without a header, unlike the next
    // record, where the offset has to include kHeaderSize.
    badRole[4] = 9;
    auto badAction = encodeUnchecked(ManageRequest{1, ManageAction::watch, "", "", false});
    badAction[kHeaderSize + 4] = 7;
    auto badBool = encodeUnchecked(SinkFrameDone{1, 2, true});
    // The boolean is the last byte of this record, and only 0 and 1 are valid.
    badBool.back() = 2;

    // "length mismatch" drops a byte but keeps the old header, while "truncated body" gets a
    // header that fits the shortened body, so the shortage shows only as the fields are read. The
    // descriptor count is tested both ways: missing where one is needed, and present where none
    // belongs.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t fds;
    } cases[] = {
        {"empty", {}, 0},
        {"short header", {1, 0, 0}, 0},
        {"reserved field", record(wireType(Hello{}), helloBody, 1), 0},
        {"length mismatch", std::vector<uint8_t>(hello.begin(), hello.end() - 1), 0},
        {"type zero", record(0, helloBody), 0},
        {"unknown type", record(999, helloBody), 0},
        {"oversized", oversized, 0},
        {"truncated body", record(wireType(Frame{}), std::vector<uint8_t>(frame.begin() + kHeaderSize, frame.end() - 3)),
         0},
        {"trailing bytes", trailing, 0},
        {"text past end", record(wireType(Hello{}), longText.data()), 0},
        {"NUL in text", record(wireType(Hello{}), nulText.data()), 0},
        {"bad enum", record(wireType(Hello{}), badRole), 0},
        {"unknown manager action", badAction, 0},
        {"bad boolean", badBool, 0},
        {"too many keys", record(wireType(PublishProvider{}), manyKeys.data()), 0},
        {"time without timescale", record(wireType(Frame{}), badTime.data()), 0},
        {"NaN number", record(wireType(SetProperties{}), notFinite.data()), 0},
        {"unknown value type", record(wireType(SetProperties{}), badValueType.data()), 0},
        {"buffer without fd", encodeUnchecked(RegisterBuffer{1, media::kPixelFormatBGRA, 16, 16}), 0},
        {"buffer id zero", encodeUnchecked(RegisterBuffer{0, media::kPixelFormatBGRA, 16, 16}), 1},
        {"fd on a plain record", hello, 1},
    };
    for (const auto& c : cases) {
        auto decoded = decode(c.bytes, c.fds);
        EXPECT_FALSE(decoded.message) << c.name;
        EXPECT_FALSE(decoded.error.empty()) << c.name;
    }
}

// The steps share one socket pair and depend on their order, as each receive takes the oldest
// queued packet. SOCK_SEQPACKET keeps packet boundaries, so one send is one receive.
TEST(ProtocolSocket, CarriesDescriptorsAndRefusesCutRecords)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    media::UniqueFd a(pair[0]), b(pair[1]);

    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto bytes = encodeUnchecked(RegisterBuffer{1, media::kPixelFormatBGRA, 16, 16});
    int fds[] = {devNull};
    ASSERT_EQ(sendRecord(a.get(), bytes, fds, true), IoResult::ok);
    // The queued message holds its own reference to the open file, so the sender may close its
    // descriptor before the other end has received it.
    close(devNull);
    ReceivedRecord received;
    ASSERT_EQ(receiveRecord(b.get(), received), IoResult::ok);
    EXPECT_EQ(received.fds.size(), 1u);
    EXPECT_TRUE(decode(received.bytes(), received.fds.size()).message);

    // A packet larger than any record is refused, not silently cut.
    std::vector<uint8_t> huge(kMaxRecordSize + 100, 0);
    // The send succeeds at 100 bytes over the limit, which leaves the refusal to the receiving
    // side.
    ASSERT_EQ(sendRecord(a.get(), huge, {}, true), IoResult::ok);
    std::string error;
    EXPECT_EQ(receiveRecord(b.get(), received, &error), IoResult::failed);
    EXPECT_FALSE(error.empty());

    // The refused packet has been taken off the queue whole, so nothing of it is left to be read
    // as a new record. With the peer still open, an empty queue is wouldBlock; once the peer is
    // closed, it is closed.
    EXPECT_EQ(receiveRecord(b.get(), received), IoResult::wouldBlock);
    a.reset();
    EXPECT_EQ(receiveRecord(b.get(), received), IoResult::closed);
}
