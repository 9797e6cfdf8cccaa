// The OBS relay through a real page in a real browser view, against a local obs-websocket server: the
// handshake, what reaches the page and OBS, reconnecting, and what is dropped.

#include "HostileOBSServer.h"
#include "OBSTestServer.h"
#include "OBSTestServerThread.h"
#include "RelayPage.h"

#include "halvio/obs/OBSProtocol.h"
#include "halvio/obs/OBSServerAddress.h"
#include "halvio/obs/SoupOBSConnector.h"
#include "halvio/testing/MainLoop.h"
#include "tests/support/ProcessMemory.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace halvio::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Drives a page's scripts, the relay and a server together and checks both ends: the events the
// page has and what the server's peers received. The fixture gives a test its page and server and
// names the server's port in the environment; tests with another peer set that variable again
// before they connect. The usual order is to set the server's behaviour, connect, wait for the
// Identified event and then send requests. Waits are by event count, so an unexpected event shows
// as a wrong list.
constexpr const char *kSalt = "c2FsdA==";
constexpr const char *kChallenge = "Y2hhbGxlbmdl";
// Worked out apart from the relay, for salt kSalt and challenge kChallenge.
constexpr const char *kPassword = "pässwort \"x\"";
constexpr const char *kPasswordAuthentication = "/x9lzQDu5IzgHppTJzX2P9WQv7oTt98NUl1ZPE9EZGk=";
constexpr const char *kEmptyPasswordAuthentication = "GPfOW9GLm9qL02osev2SA2GFrreVwq9c24AiIWY/NMp=";
constexpr const char *kSecondPassword = "second";
constexpr const char *kSecondPasswordAuthentication = "+607W2D5otRfcQUdbeDerXuShDyo4YG0cVsbYMvflE4=";

// Returned as text, since the server's `hello` is sent as given; that lets other cases put odd or
// incomplete Hellos there.
std::string authenticatingHello()
{
    return json{{"op", 0},
                {"d", {{"rpcVersion", 1}, {"authentication", {{"salt", kSalt}, {"challenge", kChallenge}}}}}}
        .dump();
}

// The event that ends a successful handshake. The nested braces become JSON objects because each
// inner pair starts with a string.
json identified(int rpcVersion)
{
    return {{"op", 2}, {"d", {{"negotiatedRpcVersion", rpcVersion}}}};
}

// The relay's own event, op 99, for a connection that could not be opened or has ended. Refused
// requests come as op 99 too, with another message, so tests compare the whole event.
json unavailable()
{
    return {{"op", 99}, {"d", {{"message", "OBS WebSocket unavailable."}}}};
}

using testsupport::peakMemoryMiB;
using testsupport::resetPeakMemory;

// AddressSanitizer keeps freed memory in quarantine, so there the peak says nothing of what the relay holds on to.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kPeakMemoryTellsWhatIsHeld = false;
#else
// Switches off just the memory bounds; the measured growth is printed either way.
constexpr bool kPeakMemoryTellsWhatIsHeld = true;
#endif

// For events that come from two connections, whose order relative to each other is not fixed.
// Duplicates stay, so an event too many still fails the comparison.
std::vector<json> sorted(std::vector<json> messages)
{
    std::sort(messages.begin(), messages.end());
    return messages;
}

class OBSRelayTest : public ::testing::Test {
protected:
    // A skip returns before the server is made, and TearDown() still runs afterwards, with both
    // pointers empty.
    void SetUp() override
    {
        std::string unavailable;
        page = RelayPage::open(&unavailable);
        if (!page)
            GTEST_SKIP() << unavailable;
        server = std::make_unique<OBSTestServer>();
        // Set once the server has its port and before a test connects, because the address is
        // worked out when a connection is opened.
        g_setenv(OBSServerAddress::kTestPortVariable, std::to_string(server->port()).c_str(), true);
    }

    void TearDown() override
    {
        // The page goes before the server, so that the relay's side is gone when the server is
        // taken down.
        page.reset();
        server.reset();
        g_unsetenv(OBSServerAddress::kTestPortVariable);
    }

    // Waits until the page has `count` events and returns them.
    std::vector<json> messages(std::size_t count)
    {
        // A wait that fails does not end the test, so the list may be shorter than `count`; check
        // its size before indexing far into it.
        EXPECT_TRUE(page->waitForMessages(count)) << "the page has " << page->messages().size() << " events";
        return page->messages();
    }

    // Peers are numbered in the order they connected. The wait covers one still on its way, and
    // at() throws if it does not come.
    OBSTestServer::Peer &peer(std::size_t index)
    {
        EXPECT_TRUE(spinUntil([&] { return server->peers().size() > index; }, 10s));
        return *server->peers().at(index);
    }

    std::unique_ptr<RelayPage> page;
    std::unique_ptr<OBSTestServer> server;
};

TEST_F(OBSRelayTest, HelloIsAnsweredWithIdentifyAndNeverShown)
{
    struct Case {
        std::string hello;
        std::string password;
        json identify;
    };
    const json withoutAuthentication = {{"rpcVersion", 1}, {"eventSubscriptions", 0}};
    // An empty password is still hashed when the Hello asks for authentication. A salt that is no
    // string counts as no authentication, and a version that is missing, text or 3.5 falls back to
    // 1, while 3 is echoed.
    const Case cases[] = {
        {authenticatingHello(), kPassword,
         {{"rpcVersion", 1}, {"eventSubscriptions", 0}, {"authentication", kPasswordAuthentication}}},
        {authenticatingHello(), "",
         {{"rpcVersion", 1}, {"eventSubscriptions", 0}, {"authentication", kEmptyPasswordAuthentication}}},
        {R"({"op":0,"d":{"rpcVersion":1}})", kPassword, withoutAuthentication},
        {R"({"op":0,"d":{"rpcVersion":1,"authentication":{"salt":7,"challenge":"Y2hhbGxlbmdl"}}})", kPassword,
         withoutAuthentication},
        {R"({"op":0,"d":{"obsWebSocketVersion":"5.1.0"}})", kPassword, withoutAuthentication},
        {R"({"op":0,"d":{"rpcVersion":"3"}})", kPassword, withoutAuthentication},
        {R"({"op":0,"d":{"rpcVersion":3.5}})", kPassword, withoutAuthentication},
        {R"({"op":0,"d":{"rpcVersion":3}})", kPassword, {{"rpcVersion", 3}, {"eventSubscriptions", 0}}},
    };
    std::size_t index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hello + " with password '" + c.password + "'");
        // Set before the connect, since the Hello is the first thing the new connection gets.
        server->hello = c.hello;
        page->clearMessages();
        page->connect(c.password);
        const int rpcVersion = c.identify["rpcVersion"];
        // From the second case on, the connection it replaced reports its end as well.
        std::vector<json> expected{identified(rpcVersion)};
        if (index > 0)
            expected.push_back(unavailable());
        // The new connection's Identified and the old one's end travel separately, so either may
        // come first.
        EXPECT_EQ(sorted(messages(expected.size())), sorted(expected));
        const OBSTestServer::Peer &connection = peer(index++);
        ASSERT_FALSE(connection.received.empty());
        // The Identify has to be the first message on its connection, with no member beyond those
        // expected.
        EXPECT_EQ(connection.received.front(), (json{{"op", 1}, {"d", c.identify}}));
    }
}

TEST_F(OBSRelayTest, WrongPasswordIsClosedWith4009AndThePageToldOnce)
{
    server->hello = authenticatingHello();
    // The server accepts the second password only, so the first connect fails and the later one
    // succeeds.
    server->expectedAuthentication = kSecondPasswordAuthentication;
    page->connect(kPassword);
    EXPECT_EQ(messages(1), std::vector<json>{unavailable()});
    EXPECT_TRUE(spinUntil([&] { return peer(0).closed; }, 10s));
    EXPECT_EQ(peer(0).closeCode, 4009);

    // A request on the closed connection fails to send, and says why.
    page->request("GetVersion", "after-close");
    page->connect(kSecondPassword);
    // Three events and not four: the first connection has already reported its end, so replacing
    // it adds nothing. The refusal comes at once and so precedes the new Identified.
    EXPECT_EQ(messages(3), (std::vector<json>{unavailable(),
                                              {{"op", 99}, {"d", {{"message", g_strerror(ENOTCONN)}}}},
                                              identified(1)}));
}

TEST_F(OBSRelayTest, RequestResponseReachesThePageIntact)
{
    // Characters that would break or change if the text were pasted into a script. The NUL is
    // added as a string of length one because a literal would end there. 9007199254740993 is 2^53
    // + 1, which a JavaScript number rounds to 9007199254740992, so it survives only if the text
    // is handed on unparsed.
    const json responseData = {
        {"text", "quote \" backslash \\ \\\" newline \n return \r tab \t nul " + std::string(1, '\0') +
                     " separators \u2028\u2029 </script> ' ` ${x} é 😀"},
        {"numbers", {0, -1, 9007199254740993LL, 0.5}},
        {"nested", {{"empty", json::object()}, {"list", json::array()}, {"null", nullptr}, {"yes", true}}},
    };
    server->onRequest = [&](OBSTestServer::Peer &peer, const json &request) {
        server->answer(peer, request, responseData);
    };
    page->connect("");
    // Takes the Identified event, so that the answer is the second and last.
    messages(1);
    page->request("GetVersion", "id \"1\"");
    const std::vector<json> received = messages(2);
    EXPECT_EQ(received.back(), (json{{"op", 7},
                                     {"d",
                                      {{"requestType", "GetVersion"},
                                       {"requestId", "id \"1\""},
                                       {"requestStatus", {{"result", true}, {"code", 100}}},
                                       {"responseData", responseData}}}}));
}

TEST_F(OBSRelayTest, PageRequestsReachOBSAsRequests)
{
    // Before any "connect" a request goes nowhere.
    page->request("GetVersion", "early");
    // The "early" request shows up neither as an event here nor in the list the server received,
    // compared at the end.
    page->connect("");
    EXPECT_EQ(messages(1), std::vector<json>{identified(1)});

    auto request = [](const char *id, json data) {
        return json{{"op", 6}, {"d", {{"requestType", "T"}, {"requestId", id}, {"requestData", std::move(data)}}}};
    };
    // Request data that is missing or no dictionary goes out as an empty object. Without a type
    // and id that are strings, the exact action "request" and a dictionary as body, nothing is
    // sent.
    const std::pair<std::string, std::optional<json>> cases[] = {
        {"{action: 'request', requestType: 'T', requestId: 'none'}", request("none", json::object())},
        {"{action: 'request', requestType: 'T', requestId: 'array', requestData: [1, 2]}",
         request("array", json::object())},
        {"{action: 'request', requestType: 'T', requestId: 'text', requestData: 'data'}",
         request("text", json::object())},
        {"{action: 'request', requestType: 'T', requestId: 'null', requestData: null}",
         request("null", json::object())},
        {"{action: 'request', requestType: 'T', requestId: 'data', requestData: {sceneName: 'S \"1\"', n: 2, "
         "nested: {list: [true, null, 1.5]}}}",
         request("data", {{"sceneName", "S \"1\""}, {"n", 2}, {"nested", {{"list", {true, nullptr, 1.5}}}}})},
        {"{action: 'request', requestType: 'T'}", std::nullopt},
        {"{action: 'request', requestId: 'no type'}", std::nullopt},
        {"{action: 'request', requestType: 5, requestId: 'number type'}", std::nullopt},
        {"{action: 'Request', requestType: 'T', requestId: 'capital'}", std::nullopt},
        {"{requestType: 'T', requestId: 'no action'}", std::nullopt},
        {"['request', 'T', 'array body']", std::nullopt},
        {"'request'", std::nullopt},
    };
    // Starts with the Identify, which the server records as well. The size then serves both sides:
    // one Identify and five requests at the server, one Identified and five answers at the page.
    std::vector<json> expected{{{"op", 1}, {"d", {{"rpcVersion", 1}, {"eventSubscriptions", 0}}}}};
    for (const auto &[body, sent] : cases) {
        page->post(body);
        if (sent)
            expected.push_back(*sent);
    }
    // Every request sent is answered; the answers come after the server has seen them all.
    messages(expected.size());
    // Comparing the whole list shows that the dropped bodies never reached OBS and that the others
    // kept their order.
    EXPECT_EQ(peer(0).received, expected);
    EXPECT_EQ(server->peers().size(), 1u);
}

TEST_F(OBSRelayTest, ConnectAgainClosesTheOldConnectionWhichReportsItsEnd)
{
    server->hello = authenticatingHello();
    page->connect(kPassword);
    EXPECT_EQ(messages(1), std::vector<json>{identified(1)});
    // The server expects no particular authentication here, so the second password is accepted as
    // well and the two connections can be told apart by what they sent.
    page->connect(kSecondPassword);

    const std::vector<json> received = messages(3);
    // The first event was checked above; the other two come from different connections, in either
    // order.
    EXPECT_EQ(sorted({received.begin() + 1, received.end()}), sorted({unavailable(), identified(1)}));
    // The server learns of the close in its own time, perhaps after the page has its events.
    EXPECT_TRUE(spinUntil([&] { return peer(0).closed; }, 10s));
    // 1001 is the WebSocket code for an endpoint that is going away.
    EXPECT_EQ(peer(0).closeCode, 1001);
    EXPECT_FALSE(peer(1).closed);
    EXPECT_EQ(peer(0).received.front()["d"]["authentication"], kPasswordAuthentication);
    EXPECT_EQ(peer(1).received.front()["d"]["authentication"], kSecondPasswordAuthentication);
}

TEST_F(OBSRelayTest, NothingListeningGivesExactlyOneUnavailable)
{
    // A port that is bound but never listened on refuses connections.
    GSocket *socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress *loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system choose. The socket stays open until the end of the test, so that
    // nobody else can take the port and listen on it.
    GSocketAddress *any = g_inet_socket_address_new(loopback, 0);
    ASSERT_TRUE(g_socket_bind(socket, any, false, nullptr));
    GSocketAddress *bound = g_socket_get_local_address(socket, nullptr);
    const auto closedPort = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));

    struct Case {
        const char *what;
        std::string host;
        std::uint16_t port;
    };
    // The empty host stands for the default one. The other two cases use the real server's port,
    // so a host setting that was ignored would connect and fail the test.
    const Case cases[] = {
        {"the default host, on a port nobody listens on", "", closedPort},
        {"the host the settings name, where the server does not listen", "127.0.0.2", server->port()},
        {"a host setting that names no host", "no host/", server->port()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        page->clearMessages();
        page->defaults().set(obsHostDefaultsKey, c.host);
        g_setenv(OBSServerAddress::kTestPortVariable, std::to_string(c.port).c_str(), true);
        page->connect("");
        EXPECT_EQ(messages(1), std::vector<json>{unavailable()});
        // Leaves time for a second event, which the wait for the first would miss.
        spinFor(300ms);
        EXPECT_EQ(page->messages().size(), 1u);
    }
    EXPECT_TRUE(server->peers().empty());

    g_object_unref(bound);
    g_object_unref(any);
    g_object_unref(loopback);
    g_object_unref(socket);
}

TEST_F(OBSRelayTest, BinaryAndNonObjectFramesAreDropped)
{
    // The flag marks a binary frame; the first entry is a valid object and is dropped for that
    // alone. The last is an object whose arrays go one level past the limit. These go out ahead of
    // the Identified, so when that is the page's sole event, the frames before it were dropped.
    server->beforeIdentified = {
        {true, std::string("{\"op\":7}", 8)}, {false, "not json"}, {false, "[1, 2]"},        {false, "42"},
        {false, "\"text\""},                   {false, "null"},     {false, "{\"op\": 7,"},  {false, ""},
        {false, std::string(kMaximumJSONNesting + 1, '[')},
        {false, "{\"a\":" + std::string(kMaximumJSONNesting, '[') + std::string(kMaximumJSONNesting, ']') + "}"},
    };
    page->connect("");
    EXPECT_EQ(messages(1), std::vector<json>{identified(1)});
}

TEST_F(OBSRelayTest, AMessageOverTheLimitEndsTheConnection)
{
    // The two ways to exceed the limit take different paths: libsoup refuses the single frame by
    // its length, while fragments of 1 MiB are each small enough and have to be added up.
    for (const std::size_t fragment : {std::size_t(0), std::size_t(1024 * 1024)}) {
        SCOPED_TRACE(fragment ? "in fragments" : "in one frame");
        server->onRequest = [&](OBSTestServer::Peer &peer, const json &) {
            const std::string prefix = R"({"op":7,"d":{"pad":")";
            // One byte over the limit: the 20-byte prefix, 16777194 times "x" and the three
            // closing characters make 16777217.
            const std::string text =
                prefix + std::string(SoupOBSConnector::kMaximumMessageSize + 1 - prefix.size() - 3, 'x') + "\"}}";
            server->sendText(peer, text, fragment);
        };
        page->clearMessages();
        page->connect("");
        messages(1);
        page->request("GetSourceScreenshot", "big");
        const std::vector<json> received = messages(2);
        // The oversized message itself must not show up, just the end of the connection.
        EXPECT_EQ(std::vector<json>(received.begin() + 1, received.end()), std::vector<json>{unavailable()});
        spinFor(300ms);
        EXPECT_EQ(page->messages().size(), 2u);
        // Fragments are refused with a close that says why; a frame too big is dropped at once.
        if (fragment) {
            // This round's connection is the last in the list, as the first round left its own
            // there.
            const OBSTestServer::Peer &closed = *server->peers().back();
            EXPECT_TRUE(spinUntil([&] { return closed.closed; }, 10s));
            EXPECT_EQ(closed.closeCode, SOUP_WEBSOCKET_CLOSE_TOO_BIG);
        }
    }
}

TEST_F(OBSRelayTest, RequestDataThatCannotBeWrittenAsJSONIsRefused)
{
    page->connect("");
    EXPECT_EQ(messages(1), std::vector<json>{identified(1)});
    // The cycle cannot be written as JSON by the page at all; the deep object can, but nests one
    // level too far for the relay.
    const std::pair<const char *, std::string> cases[] = {
        {"cycle", "(function () { var o = {a: 1}; o.self = o; return o; })()"},
        {"deep", "JSON.parse('{\"a\":'.repeat(" + std::to_string(kMaximumJSONNesting + 1) + ") + '1' + '}'.repeat(" +
                     std::to_string(kMaximumJSONNesting + 1) + "))"},
    };
    for (const auto &[id, data] : cases)
        page->request("SetInputSettings", id, data);
    // A request that can be written still goes, and its answer comes after the refusals.
    page->request("GetVersion", "fine", "{a: 1}");
    // Four events: the Identified, two refusals and the answer to "fine".
    const std::vector<json> received = messages(2 + std::size(cases));
    ASSERT_EQ(received.size(), 2 + std::size(cases)) << json(received);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].first);
        // Refusals come in the order of the requests, after the Identified at index 0, and name
        // the request's id in quotes so that the page can tell which one failed.
        const json &refusal = received.at(1 + i);
        EXPECT_EQ(refusal["op"], 99);
        EXPECT_NE(refusal["d"]["message"].get<std::string>().find(std::string("\"") + cases[i].first + "\""),
                  std::string::npos)
            << refusal;
    }
    EXPECT_EQ(received.back()["d"]["requestId"], "fine");
    // The Identify and "fine"; the refused requests did not reach the server.
    ASSERT_EQ(peer(0).received.size(), 2u);
    EXPECT_EQ(peer(0).received.back()["d"]["requestId"], "fine");
    // The page's scripts go on running.
    EXPECT_EQ(page->evaluate("String(1 + 1)"), "2");
}

TEST_F(OBSRelayTest, LargeMessagesReachThePageWholeAndInOrder)
{
    // At 4 MiB well below the 16 MiB limit, so size alone is no reason to refuse it.
    const std::string large(4 * 1024 * 1024, 'x');
    server->onRequest = [&](OBSTestServer::Peer &peer, const json &request) {
        const bool big = request["d"]["requestId"].get<std::string>().find("big") == 0;
        server->answer(peer, request, {{"imageData", big ? large : "small"}});
        // Closes right behind the last answer, so that the end of the connection arrives while
        // large messages may still be on their way to the page.
        if (request["d"]["requestId"] == "last")
            soup_websocket_connection_close(peer.connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    };
    page->connect("");
    messages(1);
    // Small answers sit between large ones, so that a small one overtaking its predecessor would
    // show.
    const char *ids[] = {"big 1", "small 1", "big 2", "small 2", "big 3", "last"};
    for (const char *id : ids)
        page->request("GetSourceScreenshot", id);
    // Eight events: the Identified, six answers and the end.
    EXPECT_TRUE(page->waitForMessages(2 + std::size(ids), 60s));
    const std::vector<json> received = page->messages();
    ASSERT_EQ(received.size(), 2 + std::size(ids));
    for (std::size_t i = 0; i < std::size(ids); ++i) {
        SCOPED_TRACE(ids[i]);
        const json &answer = received[1 + i];
        EXPECT_EQ(answer["d"]["requestId"], ids[i]);
        // The length tells whether the answer is whole: 4 MiB for a "big" id, otherwise the five
        // letters of "small".
        EXPECT_EQ(answer["d"]["responseData"]["imageData"].get<std::string>().size(),
                  std::string_view(ids[i]).substr(0, 3) == "big" ? large.size() : 5u);
    }
    EXPECT_EQ(received.back(), unavailable());
}

TEST_F(OBSRelayTest, AMessageWithoutEndIsRefusedAsItsFragmentsArrive)
{
    HostileOBSServer hostile(HostileOBSServer::Behaviour::kEndlessMessage);
    g_setenv(OBSServerAddress::kTestPortVariable, std::to_string(hostile.port()).c_str(), true);
    // Brings the peak down to the present use, so that `before` leaves out what earlier tests
    // needed.
    resetPeakMemory();
    const double before = peakMemoryMiB();
    page->connect("");
    EXPECT_TRUE(page->waitForMessages(1, 30s));
    // The server sends no Hello in this mode, so the end of the connection is the page's sole
    // event.
    EXPECT_EQ(page->messages(), std::vector<json>{unavailable()});
    EXPECT_TRUE(spinUntil([&] { return hostile.finished(); }, 30s));
    // finished() is also true when all 512 MiB went out; peerGone() shows that the relay did
    // leave.
    EXPECT_TRUE(hostile.peerGone());
    const double growth = peakMemoryMiB() - before;
    std::cout << "message without end: " << hostile.streamed() / (1024 * 1024) << " MiB sent before the relay went, "
              << "peak memory +" << growth << " MiB\n";
    // What the relay read on while it waited for its close to be answered was let go of at once.
    if (kPeakMemoryTellsWhatIsHeld)
        EXPECT_LT(growth, 128);
}

TEST_F(OBSRelayTest, APeerThatStopsReadingIsClosedAndThePageTold)
{
    HostileOBSServer hostile(HostileOBSServer::Behaviour::kStopReading);
    g_setenv(OBSServerAddress::kTestPortVariable, std::to_string(hostile.port()).c_str(), true);
    page->connect("");
    // The Identify has arrived, so the connection is open, and from here on the server reads
    // nothing more.
    ASSERT_TRUE(spinUntil([&] { return hostile.answered(); }, 10s));
    resetPeakMemory();
    const double before = peakMemoryMiB();
    // 300 MiB in total, far beyond the 16 MiB that may wait, so the loop should end by an event
    // and not by this count.
    constexpr int kMostRequests = 300;
    int sent = 0;
    // No Identified comes from this server, so the first event is the refusal.
    while (sent < kMostRequests && page->eventsSeen() == 0)
        page->request("SetInputSettings", std::to_string(sent++), "{pad: 'x'.repeat(1 << 20)}");
    EXPECT_TRUE(page->waitForMessages(2, 20s));
    const std::vector<json> received = page->messages();
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[0], (json{{"op", 99}, {"d", {{"message", SoupOBSConnector::kNotReadingText}}}}));
    // Searched for and not expected at index 1, because requests already posted may add further
    // refusals before the end is reported.
    EXPECT_NE(std::find(received.begin() + 1, received.end(), unavailable()), received.end());
    EXPECT_TRUE(spinUntil([&] { return hostile.peerGone(); }, 10s));
    const double growth = peakMemoryMiB() - before;
    std::cout << "peer that stops reading: " << sent << " requests of 1 MiB before it was closed, peak memory +"
              << growth << " MiB\n";
    // Reaching the count would mean that the relay took the whole 300 MiB without refusing.
    EXPECT_LT(sent, kMostRequests);
    if (kPeakMemoryTellsWhatIsHeld)
        EXPECT_LT(growth, 128);
}

TEST_F(OBSRelayTest, ABurstOfLargeRequestsLeavesTheMainLoopRunning)
{
    // Each request is either sent, and answered, or refused with op 99; the page may post far more than the
    // relay lets wait to go out, and its burst must not stall the app whether OBS reads or not.
    constexpr int kRequests = 300;
    constexpr std::size_t kRequestBytes = 1024 * 1024;
    struct Case {
        const char *what;
        bool reads;
    };
    for (const Case c : {Case{"OBS reads", true}, Case{"OBS stops reading", false}}) {
        SCOPED_TRACE(c.what);
        // Both serve from a thread of their own, so that only the app counts against its main loop.
        std::unique_ptr<OBSTestServerThread> reading;
        std::unique_ptr<HostileOBSServer> hostile;
        if (c.reads)
            reading = std::make_unique<OBSTestServerThread>([](OBSTestServer &server) {
                // The server's thread shares this process, so keeping 300 requests of 1 MiB would
                // count towards the peak measured below.
                server.keepReceived = false;
                server.onRequest = [&server](OBSTestServer::Peer &peer, const json &request) {
                    server.answer(peer, request, json::object());
                };
            });
        else
            hostile = std::make_unique<HostileOBSServer>(HostileOBSServer::Behaviour::kStopReading);
        g_setenv(OBSServerAddress::kTestPortVariable,
                 std::to_string(c.reads ? reading->port() : hostile->port()).c_str(), true);
        page->clearMessages();
        page->connect("");
        // Ready means something different for each server: the first sends an Identified, the
        // other just notes that the Identify came.
        if (c.reads)
            ASSERT_TRUE(page->waitForMessages(1));
        else
            ASSERT_TRUE(spinUntil([&] { return hostile->answered(); }, 10s));

        struct Gaps {
            std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
            std::chrono::steady_clock::duration longest{};
        } gaps;
        // Ticks every 50 ms on the main loop and keeps the longest time between two ticks. With
        // ticks at 0, 50 and 1250 ms the longest gap is 1200 ms, most of it time in which the loop
        // was held up.
        const guint timer = g_timeout_add(50, [](gpointer data) -> gboolean {
            auto *gaps = static_cast<Gaps *>(data);
            const auto now = std::chrono::steady_clock::now();
            gaps->longest = std::max(gaps->longest, now - gaps->last);
            gaps->last = now;
            return G_SOURCE_CONTINUE;
        }, &gaps);
        resetPeakMemory();
        const double before = peakMemoryMiB();
        const std::optional<double> messageWait = page->postBurst(HalvioOBSBridge::kChannelName, kRequests,
                                                                  kRequestBytes);
        ASSERT_TRUE(messageWait);
        // Every request has its outcome, an answer from OBS or a refusal, but for those handed to a connection
        // that was then closed for not taking them as fast as they came: no more than the limit, one request,
        // and what the system's buffers take.
        const auto count = [&](const std::string &filter) {
            // Counts inside the page, so that the events need not be fetched on each turn of the
            // wait. A script that gives no value counts as 0 and the wait goes on.
            return std::stoi(page->evaluate("String(obsEvents.filter(e => " + filter + ").length)").value_or("0"));
        };
        const auto outcomes = [&] {
            // An op 7 answer or an op 99 refusal is an outcome; the event for the connection's end
            // is op 99 too and has to be left out.
            return count("/\"op\":(7|99)/.test(e.data) && !e.data.includes('OBS WebSocket unavailable.')");
        };
        const auto closed = [&] { return count("e.data.includes('OBS WebSocket unavailable.')") == 1; };
        // Without a close, all 300 need an outcome. After one, 236 are enough: the 64 spare ones,
        // 1 MiB each, leave room for the 16 MiB limit, one more request and the system's buffers.
        EXPECT_TRUE(spinUntil([&] { return outcomes() == kRequests || (closed() && outcomes() >= kRequests - 64); },
                              120s))
            << outcomes();
        g_source_remove(timer);
        const double gap = std::chrono::duration<double, std::milli>(gaps.longest).count();
        const double growth = peakMemoryMiB() - before;
        std::cout << c.what << ": " << kRequests << " requests of 1 MiB, longest main-loop gap " << gap
                  << " ms, a message behind them waited " << *messageWait << " ms, "
                  << (c.reads ? reading->requestsReceived() : 0) << " reached OBS, peak memory +" << growth << " MiB\n";
        // Loose bounds: this is about the app freezing and holding what it cannot send, not its speed.
        EXPECT_LT(gap, 5000);
        EXPECT_LT(*messageWait, 5000);
        // The burst is 300 MiB, so a relay that held all of it would go past this bound.
        if (kPeakMemoryTellsWhatIsHeld)
            EXPECT_LT(growth, 256);
    }
}

} // namespace
} // namespace halvio::testing
