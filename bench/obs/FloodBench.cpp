// The main loop while OBS answers with large messages: a page asks for 20 answers of 15 MB each from a local
// obs-websocket server, and a 24-per-second timer on the main loop (the pace of a camera's frames) counts
// how often it gets to run, and how long the page's own messages wait to be handled.

#include "OBSTestServer.h"
#include "RelayPage.h"

#include "halvio/obs/OBSRelay.h"
#include "halvio/obs/OBSServerAddress.h"
#include "halvio/testing/MainLoop.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kAnswers = 20;
constexpr std::size_t kAnswerBytes = 15 * 1000 * 1000;
constexpr int kTickHz = 24;

struct Ticker {
    int ticks = 0;
    Clock::time_point last = Clock::now();
    Clock::duration longestGap{};
};

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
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
    std::promise<std::uint16_t> listening;
    std::atomic<bool> stop{false};
    GMainContext *context = g_main_context_new();
    std::thread serverThread([&] {
        g_main_context_push_thread_default(context);
        {
            OBSTestServer server;
            const std::string pad(kAnswerBytes, 'x');
            server.onRequest = [&](OBSTestServer::Peer &peer, const nlohmann::json &request) {
                const std::string id = request["d"].value("requestId", "");
                server.sendText(peer, R"({"op":7,"d":{"requestType":"GetSourceScreenshot","requestId":")" + id +
                                          R"(","requestStatus":{"result":true,"code":100},"responseData":{"imageData":")" +
                                          pad + "\"}}}");
            };
            listening.set_value(server.port());
            while (!stop)
                g_main_context_iteration(context, true);
        }
        g_main_context_pop_thread_default(context);
    });
    const std::uint16_t port = listening.get_future().get();
    g_setenv(halvio::OBSServerAddress::kTestPortVariable, std::to_string(port).c_str(), true);
    page->connect("");
    if (!page->waitForMessages(1)) {
        std::fprintf(stderr, "no Identified\n");
        return 1;
    }

    Ticker ticker;
    const guint timer = g_timeout_add(1000 / kTickHz, [](gpointer data) -> gboolean {
        auto *ticker = static_cast<Ticker *>(data);
        const Clock::time_point now = Clock::now();
        ticker->longestGap = std::max(ticker->longestGap, now - ticker->last);
        ticker->last = now;
        ++ticker->ticks;
        return G_SOURCE_CONTINUE;
    }, &ticker);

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
    stop = true;
    g_main_context_wakeup(context);
    serverThread.join();
    g_main_context_unref(context);
    std::printf("%d answers of %zu bytes in %.0f ms: main-loop ticks %.1f/s (of %d/s), longest gap %.0f ms, "
                "longest wait of a page message %.0f ms\n",
                answered, kAnswerBytes, milliseconds(elapsed),
                ticker.ticks / std::chrono::duration<double>(elapsed).count(), kTickHz,
                milliseconds(ticker.longestGap), milliseconds(longestPost));
    if (connectionClosed)
        std::printf("the relay closed the connection: the answers waiting for the page passed %zu MiB\n",
                    halvio::OBSRelay::kMaximumWaitingBytes / (1024 * 1024));
    g_unsetenv(halvio::OBSServerAddress::kTestPortVariable);
    return answered == kAnswers || connectionClosed ? 0 : 1;
}
