// The whole-message size limit: a WebSocket extension that no peer negotiates, installed on the connection
// by the relay itself, which sees each incoming frame's payload before libsoup appends it to the message.

#include "WebSocketMessageLimit.h"

#include <libsoup/soup.h>

namespace {

struct HalvioMessageLimit {
    SoupWebsocketExtension parent;
    guint64 limit;
    // The data of the message under way so far.
    guint64 received;
    gboolean exceeded;
};

struct HalvioMessageLimitClass {
    SoupWebsocketExtensionClass parent;
};

GType halvio_message_limit_get_type();

G_DEFINE_TYPE(HalvioMessageLimit, halvio_message_limit, SOUP_TYPE_WEBSOCKET_EXTENSION)

constexpr guint8 kFinalFrame = 0x80;
constexpr guint8 kOpcodeMask = 0x0f;
constexpr guint8 kControlFrame = 0x08;

GBytes *processIncoming(SoupWebsocketExtension *extension, guint8 *header, GBytes *payload, GError **error)
{
    auto *self = reinterpret_cast<HalvioMessageLimit *>(extension);
    const guint8 opcode = header[0] & kOpcodeMask;
    if (opcode & kControlFrame)
        return payload; // a close, ping or pong: small, and the close is needed
    if (self->exceeded) {
        // libsoup reads on until the peer answers the close; what it sends is let go of at once.
        g_bytes_unref(payload);
        return g_bytes_new(nullptr, 0);
    }
    if (opcode != 0)
        self->received = 0; // the first frame of a message
    self->received += g_bytes_get_size(payload);
    if (self->received > self->limit) {
        self->exceeded = true;
        g_bytes_unref(payload);
        g_set_error(error, SOUP_WEBSOCKET_ERROR, SOUP_WEBSOCKET_CLOSE_TOO_BIG,
                    "Received a WebSocket message larger than %" G_GUINT64_FORMAT " bytes", self->limit);
        return nullptr;
    }
    if (header[0] & kFinalFrame)
        self->received = 0;
    return payload;
}

void halvio_message_limit_class_init(HalvioMessageLimitClass *klass)
{
    auto *extension = SOUP_WEBSOCKET_EXTENSION_CLASS(klass);
    extension->name = "x-halvio-message-limit";
    extension->process_incoming_message = processIncoming;
}

void halvio_message_limit_init(HalvioMessageLimit *) {}

} // namespace

namespace halvio {

bool limitMessageSize(SoupWebsocketConnection *connection, std::uint64_t limit)
{
    // The list of a connection's extensions is fixed when it is made, from what the peer agreed to, and no
    // peer agrees to this one; libsoup reads the list afresh for each frame, so it is set here through the
    // connection's own property setter, with what was there kept at its head. libsoup frees the list and
    // its extensions with the connection.
    GObjectClass *connectionClass = G_OBJECT_GET_CLASS(connection);
    GParamSpec *property = g_object_class_find_property(connectionClass, "extensions");
    if (!property || property->value_type != G_TYPE_POINTER || property->owner_type != SOUP_TYPE_WEBSOCKET_CONNECTION)
        return false;
    auto *extension = static_cast<HalvioMessageLimit *>(g_object_new(halvio_message_limit_get_type(), nullptr));
    extension->limit = limit;
    GList *extensions = g_list_append(soup_websocket_connection_get_extensions(connection), extension);
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_POINTER);
    g_value_set_pointer(&value, extensions);
    G_OBJECT_CLASS(g_type_class_peek(property->owner_type))
        ->set_property(G_OBJECT(connection), property->param_id, &value, property);
    g_value_unset(&value);
    if (soup_websocket_connection_get_extensions(connection) == extensions)
        return true;
    if (!extensions->prev && !extensions->next)
        g_list_free_full(extensions, g_object_unref); // the list was ours alone
    return false;
}

} // namespace halvio
