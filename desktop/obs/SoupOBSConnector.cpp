// A WebSocket connection to OBS on libsoup: opening, text messages in and out, the size limit, the close.

#include "halvio/obs/SoupOBSConnector.h"

#include "halvio/obs/OBSServerAddress.h"

#include "WebSocketMessageLimit.h"

#include <libsoup/soup.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

namespace halvio {

namespace {

// How long a connection that is closing may wait for the peer before its socket is shut.
constexpr guint kCloseGraceSeconds = 5;

// The bytes a client frame of `payload` bytes takes: header, length, mask and payload.
std::uint64_t clientFrameSize(std::size_t payload)
{
    return 2 + (payload < 126 ? 0 : payload <= 0xffff ? 2 : 8) + 4 + payload;
}

// One connection from its opening to its end. It holds itself until it has reported the end, so that
// the end of a connection nobody refers to any more still reaches the page. Bound to the main thread.
class SoupOBSConnection final : public OBSConnection, public std::enable_shared_from_this<SoupOBSConnection> {
public:
    explicit SoupOBSConnection(OBSConnectionEvents events)
        : events_(std::move(events))
        , cancellable_(g_cancellable_new())
    {
    }

    ~SoupOBSConnection() override
    {
        stopGraceTimer();
        if (connection_) {
            g_signal_handlers_disconnect_by_data(connection_, this);
            g_object_unref(connection_);
        }
        if (socket_)
            g_object_unref(socket_);
        g_object_unref(cancellable_);
    }

    void start(SoupSession *session, const std::string &url)
    {
        self_ = shared_from_this();
        SoupMessage *message = soup_message_new(SOUP_METHOD_GET, url.c_str());
        if (!message) {
            // Not an address libsoup can reach (a malformed host setting): the connection ends at once,
            // reported on a later turn like any failed opening.
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    static_cast<SoupOBSConnection *>(data)->end();
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
            return;
        }
        // The socket, to see how much of what was sent the peer has taken, and to shut a connection whose
        // peer does not take its close.
        g_signal_connect(message, "network-event", G_CALLBACK(&SoupOBSConnection::networkEvent), this);
        soup_session_websocket_connect_async(session, message, nullptr, nullptr, G_PRIORITY_DEFAULT, cancellable_,
                                             &SoupOBSConnection::opened, this);
        g_object_unref(message);
    }

    std::optional<std::string> sendText(std::string text) override
    {
        if (std::optional<std::string> refused = refusal(0))
            return refused;
        const std::size_t size = text.size();
        // Handed over without a copy; libsoup lets go of it once the frame is built.
        auto *owned = new std::string(std::move(text));
        GBytes *bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                   [](gpointer data) { delete static_cast<std::string *>(data); },
                                                   owned);
        soup_websocket_connection_send_message(connection_, SOUP_WEBSOCKET_DATA_TEXT, bytes);
        g_bytes_unref(bytes);
        sentBytes_ += clientFrameSize(size);
        return std::nullopt;
    }

    std::optional<std::string> refusal(std::uint64_t onTheWay) override
    {
        if (!connection_ || soup_websocket_connection_get_state(connection_) != SOUP_WEBSOCKET_STATE_OPEN)
            return std::string(g_strerror(ENOTCONN));
        if (unsentBytes() + onTheWay > SoupOBSConnector::kMaximumUnsentBytes) {
            // The peer does not take what is sent as fast as it comes: more would only pile up here. It may
            // not take a close either, so the socket is shut at once.
            soup_websocket_connection_close(connection_, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
            shutDown();
            return std::string(SoupOBSConnector::kNotReadingText);
        }
        return std::nullopt;
    }

    void goAway() override
    {
        if (!connection_) {
            g_cancellable_cancel(cancellable_);
        } else if (soup_websocket_connection_get_state(connection_) == SOUP_WEBSOCKET_STATE_OPEN) {
            soup_websocket_connection_close(connection_, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
            startGraceTimer();
        }
    }

private:
    static void networkEvent(SoupMessage *, GSocketClientEvent event, GIOStream *stream, gpointer data)
    {
        auto *self = static_cast<SoupOBSConnection *>(data);
        if (event == G_SOCKET_CLIENT_CONNECTED && G_IS_SOCKET_CONNECTION(stream) && !self->socket_)
            self->socket_ = G_SOCKET(g_object_ref(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream))));
    }

    // What the peer has acknowledged on the socket so far; nothing where that cannot be told.
    std::optional<std::uint64_t> acknowledgedBytes() const
    {
        if (!socket_ || (g_socket_get_family(socket_) != G_SOCKET_FAMILY_IPV4 &&
                         g_socket_get_family(socket_) != G_SOCKET_FAMILY_IPV6))
            return std::nullopt;
        tcp_info info{};
        socklen_t length = sizeof info;
        if (getsockopt(g_socket_get_fd(socket_), IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
            length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
            return std::nullopt;
        return info.tcpi_bytes_acked;
    }

    // What was handed to libsoup and the peer has not taken yet: libsoup's queue and the socket's.
    std::uint64_t unsentBytes() const
    {
        const std::optional<std::uint64_t> acknowledged = acknowledgedBytes();
        if (!acknowledged)
            return 0;
        const std::uint64_t taken = *acknowledged - acknowledgedAtOpen_;

        return sentBytes_ > taken ? sentBytes_ - taken : 0;
    }

    // Ends the connection from below: libsoup sees the socket end, stops, and reports its close. The peer
    // is not taking what waits on the socket, so that is discarded with a reset when libsoup closes it
    // rather than kept by the system for a peer that may never read it.
    void shutDown()
    {
        stopGraceTimer();
        if (!socket_)
            return;
        const linger reset{1, 0};
        setsockopt(g_socket_get_fd(socket_), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        g_socket_shutdown(socket_, true, true, nullptr);
    }

    void startGraceTimer()
    {
        if (graceTimer_ || ended_)
            return;
        graceTimer_ = g_timeout_add_seconds(
            kCloseGraceSeconds,
            [](gpointer data) -> gboolean {
                auto *self = static_cast<SoupOBSConnection *>(data);
                self->graceTimer_ = 0;
                self->shutDown();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void stopGraceTimer()
    {
        if (graceTimer_)
            g_source_remove(graceTimer_);
        graceTimer_ = 0;
    }

    // The opening's callback always comes, cancelled or not, while self_ keeps this alive.
    static void opened(GObject *session, GAsyncResult *result, gpointer data)
    {
        auto *self = static_cast<SoupOBSConnection *>(data);
        GError *error = nullptr;
        SoupWebsocketConnection *connection =
            soup_session_websocket_connect_finish(SOUP_SESSION(session), result, &error);
        if (!connection) {
            g_error_free(error);
            return self->end();
        }
        self->connection_ = connection;
        self->acknowledgedAtOpen_ = self->acknowledgedBytes().value_or(0);
        soup_websocket_connection_set_max_incoming_payload_size(connection, SoupOBSConnector::kMaximumMessageSize);
        // Later libsoup versions limit a fragmented message's total themselves.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(connection), "max-total-message-size"))
            g_object_set(connection, "max-total-message-size", guint64(SoupOBSConnector::kMaximumMessageSize), nullptr);
        else
            limitMessageSize(connection, SoupOBSConnector::kMaximumMessageSize);
        g_signal_connect(connection, "message", G_CALLBACK(&SoupOBSConnection::messageReceived), self);
        g_signal_connect(connection, "closed", G_CALLBACK(&SoupOBSConnection::closed), self);
        // libsoup closes on an error of its own (a message too big, a protocol error) without a time
        // limit for a peer that does not take the close.
        g_signal_connect(connection, "error", G_CALLBACK(+[](SoupWebsocketConnection *, GError *, gpointer data) {
                             static_cast<SoupOBSConnection *>(data)->startGraceTimer();
                         }),
                         self);
        if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_CLOSED)
            self->end();
    }

    static void messageReceived(SoupWebsocketConnection *connection, gint type, GBytes *message, gpointer data)
    {
        auto *self = static_cast<SoupOBSConnection *>(data);
        // A message completed after the close began may be one the size limit cut short.
        if (type != SOUP_WEBSOCKET_DATA_TEXT ||
            soup_websocket_connection_get_state(connection) != SOUP_WEBSOCKET_STATE_OPEN)
            return;
        gsize size = 0;
        const auto *text = static_cast<const char *>(g_bytes_get_data(message, &size));
        if (size > SoupOBSConnector::kMaximumMessageSize) {
            soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_TOO_BIG, nullptr);
            self->startGraceTimer();
            return;
        }
        if (!self->events_.textReceived)
            return;
        // Shared with whoever reads it, on any thread, without a copy.
        g_bytes_ref(message);
        self->events_.textReceived(ReceivedText(new std::string_view(text ? text : "", size),
                                                [message](const std::string_view *view) {
                                                    delete view;
                                                    g_bytes_unref(message);
                                                }));
    }

    static void closed(SoupWebsocketConnection *, gpointer data)
    {
        static_cast<SoupOBSConnection *>(data)->end();
    }

    // Reports the end once and lets go of itself; nothing here runs after the report.
    void end()
    {
        if (ended_)
            return;
        ended_ = true;
        stopGraceTimer();
        const std::shared_ptr<SoupOBSConnection> keep = std::move(self_);
        if (events_.ended)
            events_.ended();
    }

    const OBSConnectionEvents events_;
    GCancellable *const cancellable_;
    SoupWebsocketConnection *connection_ = nullptr;
    GSocket *socket_ = nullptr;
    // Bytes acknowledged on the socket when the connection opened (its opening request), and the bytes of
    // the frames handed to libsoup since.
    std::uint64_t acknowledgedAtOpen_ = 0;
    std::uint64_t sentBytes_ = 0;
    guint graceTimer_ = 0;
    std::shared_ptr<SoupOBSConnection> self_;
    bool ended_ = false;
};

} // namespace

SoupOBSConnector::SoupOBSConnector(const platform::UserDefaults &defaults)
    : defaults_(defaults)
    , session_(soup_session_new())
{
}

SoupOBSConnector::~SoupOBSConnector()
{
    g_object_unref(session_);
}

std::shared_ptr<OBSConnection> SoupOBSConnector::open(OBSConnectionEvents events)
{
    auto connection = std::make_shared<SoupOBSConnection>(std::move(events));
    connection->start(session_, OBSServerAddress::configured(defaults_).url());
    return connection;
}

} // namespace halvio
