// Time from a page's "connect" to its Identified event, through the relay against headless OBS Studio with
// authentication on, median of 20; beside a bare libsoup client's connect, Hello and Identify against the
// same OBS, the floor the relay and the page add to.

#include "OBSStudio.h"
#include "RelayPage.h"

#include "halvio/obs/OBSProtocol.h"
#include "halvio/testing/MainLoop.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using halvio::testing::spinUntil;

constexpr const char *kPassword = "benchmark password";
constexpr int kRuns = 20;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A bare libsoup client's connections to OBS: each one answers Hello with Identify and is timed from
// asking for it to OBS's Identified. Bound to the main thread.
class BareClient {
public:
    BareClient()
        : session_(soup_session_new())
    {
    }

    ~BareClient()
    {
        for (const auto &run : runs_) {
            if (run->connection && soup_websocket_connection_get_state(run->connection) == SOUP_WEBSOCKET_STATE_OPEN)
                soup_websocket_connection_close(run->connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
        }
        spinUntil([&] { return std::all_of(runs_.begin(), runs_.end(), [](const auto &run) { return run->over; }); },
                  10s);
        for (const auto &run : runs_) {
            if (run->connection) {
                g_signal_handlers_disconnect_by_data(run->connection, run.get());
                g_object_unref(run->connection);
            }
        }
        g_object_unref(session_);
    }

    // One connection. With `replacing`, the previous one is closed with 1001 as this one is asked for, as
    // the relay does on "connect"; without, the previous one has been closed and its close waited for.
    std::optional<double> identify(bool replacing)
    {
        if (!runs_.empty()) {
            Run &previous = *runs_.back();
            if (previous.connection &&
                soup_websocket_connection_get_state(previous.connection) == SOUP_WEBSOCKET_STATE_OPEN)
                soup_websocket_connection_close(previous.connection, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
            if (!replacing)
                spinUntil([&] { return previous.over; }, 10s);
        }
        Run &run = *runs_.emplace_back(std::make_unique<Run>());
        const auto start = std::chrono::steady_clock::now();
        SoupMessage *message = soup_message_new(SOUP_METHOD_GET, "ws://localhost:4455");
        soup_session_websocket_connect_async(session_, message, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
                                             &BareClient::opened, &run);
        g_object_unref(message);
        spinUntil([&] { return run.identified || run.over; }, 10s);
        if (!run.identified)
            return std::nullopt;
        return std::chrono::duration<double, std::milli>(run.identifiedAt - start).count();
    }

private:
    struct Run {
        SoupWebsocketConnection *connection = nullptr;
        std::chrono::steady_clock::time_point identifiedAt;
        bool identified = false;
        bool over = false;
    };

    static void opened(GObject *session, GAsyncResult *result, gpointer data)
    {
        auto *run = static_cast<Run *>(data);
        run->connection = soup_session_websocket_connect_finish(SOUP_SESSION(session), result, nullptr);
        if (!run->connection) {
            run->over = true;
            return;
        }
        g_signal_connect(run->connection, "message", G_CALLBACK(&BareClient::received), run);
        g_signal_connect(run->connection, "closed", G_CALLBACK(+[](SoupWebsocketConnection *, gpointer data) {
                             static_cast<Run *>(data)->over = true;
                         }),
                         run);
    }

    static void received(SoupWebsocketConnection *connection, gint, GBytes *bytes, gpointer data)
    {
        auto *run = static_cast<Run *>(data);
        gsize size = 0;
        const auto *text = static_cast<const char *>(g_bytes_get_data(bytes, &size));
        const auto message = halvio::parseJSONObject(std::string_view(text, size));
        if (!message)
            return;
        if (const auto identify = halvio::identifyAnswering(*message, kPassword)) {
            soup_websocket_connection_send_text(connection, identify->dump().c_str());
        } else if (message->value("op", -1) == 2) {
            run->identifiedAt = std::chrono::steady_clock::now();
            run->identified = true;
        }
    }

    SoupSession *session_;
    std::vector<std::unique_ptr<Run>> runs_;
};

void printFigure(const char *what, const std::vector<double> &milliseconds)
{
    std::printf("obs-identify: %s, median of %d: %.1f ms (min %.1f, max %.1f)\n", what, kRuns, median(milliseconds),
                *std::min_element(milliseconds.begin(), milliseconds.end()),
                *std::max_element(milliseconds.begin(), milliseconds.end()));
}

} // namespace

int main()
{
    std::string why;
    if (!halvio::testing::OBSStudio::inPrivateNetwork(&why)) {
        std::printf("obs-identify: skipped: %s\n", why.c_str());
        return 0;
    }
    const auto obs = halvio::testing::OBSStudio::start(kPassword, &why);
    if (!obs) {
        std::printf("obs-identify: skipped: %s\n", why.c_str());
        return 0;
    }
    const auto page = halvio::testing::RelayPage::open(&why);
    if (!page) {
        std::printf("obs-identify: skipped: %s\n", why.c_str());
        return 0;
    }

    // The three kinds of run take turns, so that a machine that settles down after OBS's start favours
    // none of them; the first rounds are not counted (name lookup, OBS's first client).
    constexpr int kUncounted = 3;
    BareClient client;
    std::vector<double> relay;
    std::vector<double> replacing;
    std::vector<double> alone;
    for (int run = 0; run < kUncounted + kRuns; ++run) {
        page->clearMessages();
        int seen = page->eventsSeen();
        page->connect(kPassword);
        // The page is asked only once it has had an event, so that asking does not slow what is timed.
        std::optional<double> milliseconds;
        spinUntil(
            [&] {
                if (page->eventsSeen() == seen)
                    return false;
                seen = page->eventsSeen();
                return (milliseconds = page->millisecondsFromConnectTo(2)).has_value();
            },
            10s);
        if (!milliseconds) {
            std::printf("obs-identify: the page was not identified; OBS's log:\n%s\n", obs->log().c_str());
            return 1;
        }
        if (run >= kUncounted)
            relay.push_back(*milliseconds);

        for (const bool replace : {true, false}) {
            milliseconds = client.identify(replace);
            if (!milliseconds) {
                std::printf("obs-identify: the bare client was not identified\n");
                return 1;
            }
            if (run >= kUncounted)
                (replace ? replacing : alone).push_back(*milliseconds);
        }
    }

    printFigure("\"connect\" to Identified in the page, through the relay", relay);
    printFigure("reference, a bare libsoup client's connect, Hello and Identify, closing its previous connection "
                "with 1001 as it connects (as the relay does)",
                replacing);
    printFigure("reference, the same with its previous connection already closed", alone);
    return 0;
}
