// The main loop while large messages cross the relay, each way. In: a page asks for 20 answers of 15 MB each
// from a local obs-websocket server. Out: a page posts 500 requests whose requestData holds 1 MiB each in one
// go, to a server that reads and to one that stops reading, beside the same burst posted to a channel that
// does nothing with it (what delivering it costs the browser view alone). A 24-per-second timer on the main
// loop (the pace of a camera's frames) counts how often it gets to run, and the page's own messages are
// timed until they are handled; the process's peak resident memory is read for the outgoing bursts.

#include "HostileOBSServer.h"
#include "OBSTestServer.h"
#include "OBSTestServerThread.h"
#include "RelayPage.h"

#include "halvio/obs/OBSRelay.h"
#include "halvio/obs/OBSServerAddress.h"
#include "halvio/testing/MainLoop.h"
#include "tests/support/ProcessMemory.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kAnswers = 20;
constexpr std::size_t kAnswerBytes = 15 * 1000 * 1000;
constexpr int kTickHz = 24;
constexpr int kRequests = 500;
constexpr std::size_t kRequestBytes = 1024 * 1024;

struct Ticker {
    int ticks = 0;
    Clock::time_point last = Clock::now();
    Clock::duration longestGap{};
};

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

gboolean tick(gpointer data)
{
    auto *ticker = static_cast<Ticker *>(data);
    const Clock::time_point now = Clock::now();
    ticker->longestGap = std::max(ticker->longestGap, now - ticker->last);
    ticker->last = now;
    ++ticker->ticks;
    return G_SOURCE_CONTINUE;
}

using testsupport::peakMemoryMiB;
using testsupport::resetPeakMemory;

// One outgoing burst on `channel`, after the relay has connected to the server on `port` (none: no
// connection); waits until `settled` holds, as the page's events tell.
void outgoingBurst(halvio::testing::RelayPage &page, const char *what, const std::string &channel,
                   std::optional<std::uint16_t> port, const std::function<bool()> &settled,
                   const std::function<std::size_t()> &reachedOBS)
{
    using namespace halvio::testing;
    page.clearMessages();
    if (port) {
        g_setenv(halvio::OBSServerAddress::kTestPortVariable, std::to_string(*port).c_str(), true);
        page.connect("");
        spinFor(500ms);
        page.clearMessages();
    }
    spinFor(500ms);
    resetPeakMemory();
    const double memoryBefore = peakMemoryMiB();
    Ticker ticker;
    const guint timer = g_timeout_add(1000 / kTickHz, tick, &ticker);
    const Clock::time_point start = Clock::now();
    ticker.last = start;
    const std::optional<double> messageWait = page.postBurst(channel, kRequests, kRequestBytes);
    const Clock::time_point posted = Clock::now();
    spinUntil(settled, 120s);
    const Clock::duration elapsed = Clock::now() - start;
    g_source_remove(timer);
    const int refused = std::stoi(
        page.evaluate("String(obsEvents.filter(e => e.data.includes('\"op\":99') && "
                      "!e.data.includes('OBS WebSocket unavailable.')).length)")
            .value_or("0"));
    std::printf("%-36s longest gap %6.0f ms, ticks %4.1f/s (of %d/s), message behind the burst answered after "
                "%6.0f ms, burst handled in %6.0f ms, peak memory +%4.0f MiB; %zu reached OBS, %d refused\n",
                what, milliseconds(ticker.longestGap), ticker.ticks / std::chrono::duration<double>(elapsed).count(),
                kTickHz, messageWait.value_or(-1), milliseconds(posted - start), peakMemoryMiB() - memoryBefore,
                reachedOBS(), refused);
}

} // namespace

int main()
{
    using namespace halvio::testing;
    std::string unavailable;
    std::unique_ptr<RelayPage> page = RelayPage::open(&unavailable);
    if (!page) {
        std::fprintf(stderr, "skipped: %s\n", unavailable.c_str());
        return 0;
    }
    // The server runs on a thread and main context of its own, so that writing its answers does not
    // count against the main loop being measured.
    const std::string pad(kAnswerBytes, 'x');
    auto flood = std::make_unique<OBSTestServerThread>([&pad](OBSTestServer &server) {
        server.onRequest = [&server, &pad](OBSTestServer::Peer &peer, const nlohmann::json &request) {
            const std::string id = request["d"].value("requestId", "");
            server.sendText(peer, R"({"op":7,"d":{"requestType":"GetSourceScreenshot","requestId":")" + id +
                                      R"(","requestStatus":{"result":true,"code":100},"responseData":{"imageData":")" +
                                      pad + "\"}}}");
        };
    });
    const std::uint16_t port = flood->port();
    g_setenv(halvio::OBSServerAddress::kTestPortVariable, std::to_string(port).c_str(), true);
    page->connect("");
    if (!page->waitForMessages(1)) {
        std::fprintf(stderr, "no Identified\n");
        return 1;
    }

    Ticker ticker;
    const guint timer = g_timeout_add(1000 / kTickHz, tick, &ticker);

    const Clock::time_point start = Clock::now();
    ticker.last = start;
    for (int i = 0; i < kAnswers; ++i)
        page->request("GetSourceScreenshot", "shot " + std::to_string(i));
    // The page's messages meanwhile: each is posted and timed until the app has handled it.
    Clock::duration longestPost{};
    const Clock::time_point deadline = start + 120s;
    // The relay closes a connection whose messages wait for the page past its limit; the page then has its
    // op 99, a short event among the long answers.
    const auto closed = [&] {
        return page->evaluate("String(obsEvents.some(e => e.data.length < 200 && e.data.includes('\"op\":99')))") ==
               "true";
    };
    bool connectionClosed = false;
    while (page->eventsSeen() < 1 + kAnswers && Clock::now() < deadline) {
        const Clock::time_point posted = Clock::now();
        page->post("{action: 'none'}");
        longestPost = std::max(longestPost, Clock::now() - posted);
        if ((connectionClosed = closed()))
            break;
        spinFor(100ms);
    }
    const Clock::duration elapsed = Clock::now() - start;
    g_source_remove(timer);

    const int answered = page->eventsSeen() - 1 - (connectionClosed ? 1 : 0);
    flood.reset();
    std::printf("%d answers of %zu bytes in %.0f ms: main-loop ticks %.1f/s (of %d/s), longest gap %.0f ms, "
                "longest wait of a page message %.0f ms\n",
                answered, kAnswerBytes, milliseconds(elapsed),
                ticker.ticks / std::chrono::duration<double>(elapsed).count(), kTickHz,
                milliseconds(ticker.longestGap), milliseconds(longestPost));
    if (connectionClosed)
        std::printf("the relay closed the connection: the answers waiting for the page passed %zu MiB\n",
                    halvio::OBSRelay::kMaximumWaitingBytes / (1024 * 1024));

    // Out: the same burst three ways. A request reaches OBS and is answered, or is refused with op 99,
    // but for those a closed connection took with it.
    std::printf("\n%d requests of %zu bytes posted in one go:\n", kRequests, kRequestBytes);
    const auto count = [&page](const std::string &filter) {
        return std::stoi(page->evaluate("String(obsEvents.filter(e => " + filter + ").length)").value_or("0"));
    };
    const auto ended = [&] { return count("e.data.includes('OBS WebSocket unavailable.')") > 0; };
    const auto outcomes = [&] {
        return count("/\"op\":(7|99)/.test(e.data) && !e.data.includes('OBS WebSocket unavailable.')");
    };
    const auto nothing = [] { return std::size_t(0); };
    outgoingBurst(*page, "reference (a channel that ignores it)", "ignored", std::nullopt, [] { return true; },
                  nothing);
    {
        OBSTestServerThread reading([](OBSTestServer &server) {
            server.keepReceived = false;
            server.onRequest = [&server](OBSTestServer::Peer &peer, const nlohmann::json &request) {
                server.answer(peer, request, nlohmann::json::object());
            };
        });
        outgoingBurst(*page, "relay, OBS reads", halvio::HalvioOBSBridge::kChannelName, reading.port(),
                      [&] { return outcomes() >= kRequests || (ended() && outcomes() >= kRequests - 64); },
                      [&] { return reading.requestsReceived(); });
    }
    {
        HostileOBSServer hostile(HostileOBSServer::Behaviour::kStopReading);
        outgoingBurst(*page, "relay, OBS stops reading", halvio::HalvioOBSBridge::kChannelName, hostile.port(),
                      [&] { return ended() && outcomes() >= kRequests - 64; }, nothing);
    }
    g_unsetenv(halvio::OBSServerAddress::kTestPortVariable);
    return answered == kAnswers || connectionClosed ? 0 : 1;
}
