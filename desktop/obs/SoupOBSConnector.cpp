// A WebSocket connection to OBS on libsoup: opening, text messages in and out, the size limit, the close.

#include "halvio/obs/SoupOBSConnector.h"

#include "halvio/obs/OBSServerAddress.h"

#include <libsoup/soup.h>

#include <cerrno>

namespace halvio {

namespace {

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
        if (connection_) {
            g_signal_handlers_disconnect_by_data(connection_, this);
            g_object_unref(connection_);
        }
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
        soup_session_websocket_connect_async(session, message, nullptr, nullptr, G_PRIORITY_DEFAULT, cancellable_,
                                             &SoupOBSConnection::opened, this);
        g_object_unref(message);
    }

    std::optional<std::string> sendText(const std::string &text) override
    {
        if (!connection_ || soup_websocket_connection_get_state(connection_) != SOUP_WEBSOCKET_STATE_OPEN)
            return std::string(g_strerror(ENOTCONN));
        GBytes *bytes = g_bytes_new(text.data(), text.size());
        soup_websocket_connection_send_message(connection_, SOUP_WEBSOCKET_DATA_TEXT, bytes);
        g_bytes_unref(bytes);
        return std::nullopt;
    }

    void goAway() override
    {
        if (!connection_)
            g_cancellable_cancel(cancellable_);
        else if (soup_websocket_connection_get_state(connection_) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(connection_, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    }

private:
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
        soup_websocket_connection_set_max_incoming_payload_size(connection, SoupOBSConnector::kMaximumMessageSize);
        // Later libsoup versions limit a fragmented message's total too.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(connection), "max-total-message-size"))
            g_object_set(connection, "max-total-message-size", guint64(SoupOBSConnector::kMaximumMessageSize), nullptr);
        g_signal_connect(connection, "message", G_CALLBACK(&SoupOBSConnection::messageReceived), self);
        g_signal_connect(connection, "closed", G_CALLBACK(&SoupOBSConnection::closed), self);
        if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_CLOSED)
            self->end();
    }

    static void messageReceived(SoupWebsocketConnection *connection, gint type, GBytes *message, gpointer data)
    {
        auto *self = static_cast<SoupOBSConnection *>(data);
        if (type != SOUP_WEBSOCKET_DATA_TEXT)
            return;
        gsize size = 0;
        const auto *text = static_cast<const char *>(g_bytes_get_data(message, &size));
        if (size > SoupOBSConnector::kMaximumMessageSize) {
            if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN)
                soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_TOO_BIG, nullptr);
            return;
        }
        if (self->events_.textReceived)
            self->events_.textReceived(std::string_view(text ? text : "", size));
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
        const std::shared_ptr<SoupOBSConnection> keep = std::move(self_);
        if (events_.ended)
            events_.ended();
    }

    const OBSConnectionEvents events_;
    GCancellable *const cancellable_;
    SoupWebsocketConnection *connection_ = nullptr;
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
