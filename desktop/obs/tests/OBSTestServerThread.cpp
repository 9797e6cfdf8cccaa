// A local obs-websocket server served from a thread of its own.

#include "OBSTestServerThread.h"

#include <glib.h>

#include <future>

namespace halvio::testing {

OBSTestServerThread::OBSTestServerThread(std::function<void(OBSTestServer &)> configure)
    : context_(g_main_context_new())
{
    std::promise<std::uint16_t> listening;
    std::future<std::uint16_t> port = listening.get_future();
    thread_ = std::thread([this, configure = std::move(configure), &listening] {
        g_main_context_push_thread_default(context_);
        {
            OBSTestServer server;
            if (configure)
                configure(server);
            // Counted before the test's own answer, so that the count never lags what was answered.
            server.onRequest = [this, answer = std::move(server.onRequest)](OBSTestServer::Peer &peer,
                                                                            const nlohmann::json &request) {
                ++requests_;
                if (answer)
                    answer(peer, request);
            };
            listening.set_value(server.port());
            while (!stop_)
                g_main_context_iteration(context_, true);
        }
        g_main_context_pop_thread_default(context_);
    });
    port_ = port.get();
}

OBSTestServerThread::~OBSTestServerThread()
{
    stop_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
    g_main_context_unref(context_);
}

} // namespace halvio::testing
