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

// One connection of a bare libsoup client: milliseconds from asking for it to OBS's Identified.
std::optional<double> bareIdentify(SoupSession *session)
{
    struct Run {
        SoupWebsocketConnection *connection = nullptr;
        std::chrono::steady_clock::time_point identifiedAt;
        bool identified = false;
        bool over = false;
    } run;
    const auto start = std::chrono::steady_clock::now();
    SoupMessage *message = soup_message_new(SOUP_METHOD_GET, "ws://localhost:4455");
    soup_session_websocket_connect_async(
        session, message, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject *session, GAsyncResult *result, gpointer data) {
            auto *run = static_cast<Run *>(data);
            run->connection = soup_session_websocket_connect_finish(SOUP_SESSION(session), result, nullptr);
            if (!run->connection) {
                run->over = true;
                return;
            }
            g_signal_connect(run->connection, "message",
                             G_CALLBACK(+[](SoupWebsocketConnection *connection, gint, GBytes *bytes, gpointer data) {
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
                             }),
                             run);
            g_signal_connect(run->connection, "closed", G_CALLBACK(+[](SoupWebsocketConnection *, gpointer data) {
                                 static_cast<Run *>(data)->over = true;
                             }),
                             run);
        },
        &run);
    g_object_unref(message);
    spinUntil([&] { return run.identified || run.over; }, 10s);
    if (run.connection) {
        if (soup_websocket_connection_get_state(run.connection) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(run.connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
        spinUntil([&] { return run.over; }, 10s);
        g_signal_handlers_disconnect_by_data(run.connection, &run);
        g_object_unref(run.connection);
    }
    if (!run.identified)
        return std::nullopt;
    return std::chrono::duration<double, std::milli>(run.identifiedAt - start).count();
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

    // One more run of each, first, that is not counted: the first connection pays for name lookup and
    // OBS's first client.
    std::vector<double> relay;
    for (int run = 0; run <= kRuns; ++run) {
        page->clearMessages();
        page->connect(kPassword);
        std::optional<double> milliseconds;
        spinUntil([&] { return (milliseconds = page->millisecondsFromConnectTo(2)).has_value(); }, 10s);
        if (!milliseconds) {
            std::printf("obs-identify: the page was not identified; OBS's log:\n%s\n", obs->log().c_str());
            return 1;
        }
        if (run > 0)
            relay.push_back(*milliseconds);
    }

    SoupSession *session = soup_session_new();
    std::vector<double> bare;
    for (int run = 0; run <= kRuns; ++run) {
        const std::optional<double> milliseconds = bareIdentify(session);
        if (!milliseconds) {
            std::printf("obs-identify: the bare client was not identified\n");
            return 1;
        }
        if (run > 0)
            bare.push_back(*milliseconds);
    }
    g_object_unref(session);

    std::printf("obs-identify: \"connect\" to Identified in the page, median of %d: %.1f ms "
                "(min %.1f, max %.1f)\n",
                kRuns, median(relay), *std::min_element(relay.begin(), relay.end()),
                *std::max_element(relay.begin(), relay.end()));
    std::printf("obs-identify: reference, a bare libsoup client's connect, Hello and Identify, median of %d: "
                "%.1f ms (min %.1f, max %.1f)\n",
                kRuns, median(bare), *std::min_element(bare.begin(), bare.end()),
                *std::max_element(bare.begin(), bare.end()));
    return 0;
}
