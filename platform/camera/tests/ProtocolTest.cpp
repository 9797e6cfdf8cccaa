#include "platform/camera/protocol/Messages.h"
#include "platform/camera/protocol/Socket.h"
#include "platform/camera/protocol/Wire.h"
#include "platform/media/FourCC.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace camera::protocol;
using media::Time;

namespace {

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

uint16_t typeOf(const Message& message)
{
    return static_cast<uint16_t>(message.index() + 1);
}

} // namespace

TEST(ProtocolDecoder, RoundTripsEveryKindOfField)
{
    FormatRecord format{media::kPixelFormatBGRA, 1280, 720, Time::make(1, 30), Time::make(1, 30), {Time::make(1, 15)}};
    SampleInfo sample{media::kPixelFormat420v, 64, 48, Time::make(1, 30), Time::make(123456789, 1'000'000'000), Time::invalid(), true};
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
        auto bytes = encode(message);
        auto decoded = decode(bytes, fdCount(message));
        ASSERT_TRUE(decoded.message) << messageName(message) << ": " << decoded.error;
        EXPECT_EQ(encode(*decoded.message), bytes) << messageName(message);
    }
    auto withFd = encode(RegisterBuffer{1, media::kPixelFormatBGRA, 16, 16});
    EXPECT_TRUE(decode(withFd, 1).message);
}

TEST(ProtocolDecoder, RefusesMalformedRecords)
{
    auto hello = encode(Hello{kProtocolVersion, Role::client, "x"});
    auto frame = encode(Frame{1, FrameInfo{}});
    std::vector<uint8_t> helloBody(hello.begin() + kHeaderSize, hello.end());

    WireWriter longText;
    longText.u32(1);
    longText.u8(2);
    longText.u32(0xffffffff); // text length far past the record
    WireWriter nulText;
    nulText.u32(1);
    nulText.u8(2);
    nulText.string(std::string("a\0b", 3));
    WireWriter manyKeys;
    manyKeys.u32(kMaxKeys + 1);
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
    WireWriter badValueType;
    badValueType.u32(1);
    badValueType.u8(2);
    badValueType.u32(1);
    badValueType.u32(1);
    badValueType.string("k");
    badValueType.u8(9);

    auto oversized = record(typeOf(Hello{}), std::vector<uint8_t>(kMaxRecordSize, 0));
    auto trailing = hello;
    trailing.push_back(0);
    trailing[4] += 1;
    auto badRole = helloBody;
    badRole[4] = 9;
    auto badAction = encode(ManageRequest{1, ManageAction::watch, "", "", false});
    badAction[kHeaderSize + 4] = 7;
    auto badBool = encode(SinkFrameDone{1, 2, true});
    badBool.back() = 2;

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t fds;
    } cases[] = {
        {"empty", {}, 0},
        {"short header", {1, 0, 0}, 0},
        {"reserved field", record(typeOf(Hello{}), helloBody, 1), 0},
        {"length mismatch", std::vector<uint8_t>(hello.begin(), hello.end() - 1), 0},
        {"type zero", record(0, helloBody), 0},
        {"unknown type", record(999, helloBody), 0},
        {"oversized", oversized, 0},
        {"truncated body", record(typeOf(Frame{}), std::vector<uint8_t>(frame.begin() + kHeaderSize, frame.end() - 3)),
         0},
        {"trailing bytes", trailing, 0},
        {"text past end", record(typeOf(Hello{}), longText.data()), 0},
        {"NUL in text", record(typeOf(Hello{}), nulText.data()), 0},
        {"bad enum", record(typeOf(Hello{}), badRole), 0},
        {"unknown manager action", badAction, 0},
        {"bad boolean", badBool, 0},
        {"too many keys", record(typeOf(PublishProvider{}), manyKeys.data()), 0},
        {"time without timescale", record(typeOf(Frame{}), badTime.data()), 0},
        {"NaN number", record(typeOf(SetProperties{}), notFinite.data()), 0},
        {"unknown value type", record(typeOf(SetProperties{}), badValueType.data()), 0},
        {"buffer without fd", encode(RegisterBuffer{1, media::kPixelFormatBGRA, 16, 16}), 0},
        {"buffer id zero", encode(RegisterBuffer{0, media::kPixelFormatBGRA, 16, 16}), 1},
        {"fd on a plain record", hello, 1},
    };
    for (const auto& c : cases) {
        auto decoded = decode(c.bytes, c.fds);
        EXPECT_FALSE(decoded.message) << c.name;
        EXPECT_FALSE(decoded.error.empty()) << c.name;
    }
}

TEST(ProtocolSocket, CarriesDescriptorsAndRefusesCutRecords)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    media::UniqueFd a(pair[0]), b(pair[1]);

    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto bytes = encode(RegisterBuffer{1, media::kPixelFormatBGRA, 16, 16});
    int fds[] = {devNull};
    ASSERT_EQ(sendRecord(a.get(), bytes, fds, true), IoResult::ok);
    close(devNull);
    ReceivedRecord received;
    ASSERT_EQ(receiveRecord(b.get(), received), IoResult::ok);
    EXPECT_EQ(received.fds.size(), 1u);
    EXPECT_TRUE(decode(received.bytes(), received.fds.size()).message);

    // A packet larger than any record is refused, not silently cut.
    std::vector<uint8_t> huge(kMaxRecordSize + 100, 0);
    ASSERT_EQ(sendRecord(a.get(), huge, {}, true), IoResult::ok);
    std::string error;
    EXPECT_EQ(receiveRecord(b.get(), received, &error), IoResult::failed);
    EXPECT_FALSE(error.empty());

    EXPECT_EQ(receiveRecord(b.get(), received), IoResult::wouldBlock);
    a.reset();
    EXPECT_EQ(receiveRecord(b.get(), received), IoResult::closed);
}
