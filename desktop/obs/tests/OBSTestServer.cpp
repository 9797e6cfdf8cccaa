// The tests' obs-websocket 5 server: Hello, Identify with its check, requests and raw fragmented frames.

#include "OBSTestServer.h"

#include <stdexcept>

namespace halvio::testing {

namespace {

// One unmasked frame as a server sends it.
std::string frame(bool final, std::uint8_t opcode, std::string_view payload)
{
    // The top bit marks the last frame of a message and the low bits hold the opcode: a whole text
    // message starts with 0x81, the first of several frames with 0x01.
    std::string bytes(1, static_cast<char>((final ? 0x80 : 0) | opcode));
    const std::uint64_t length = payload.size();
    // The length takes the shortest form that fits, with the mask bit left clear. Up to 125 it is
    // the byte itself.
    if (length < 126) {
        bytes += static_cast<char>(length);
    } else if (length <= 0xffff) {
        // 126 announces a 16-bit length, high byte first: 300 is sent as 126, 0x01, 0x2c.
        bytes += static_cast<char>(126);
        for (int shift = 8; shift >= 0; shift -= 8)
            bytes += static_cast<char>((length >> shift) & 0xff);
    } else {
        // 127 announces a 64-bit length, high byte first, used from 65536 bytes on.
        bytes += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes += static_cast<char>((length >> shift) & 0xff);
    }
    bytes += payload;
    return bytes;
}

void send(SoupWebsocketConnection *connection, const nlohmann::json &message)
{
    // dump() escapes control characters, so a NUL inside a string cannot cut the C string short.
    soup_websocket_connection_send_text(connection, message.dump().c_str());
}

} // namespace

OBSTestServer::OBSTestServer()
    : server_(soup_server_new(nullptr, nullptr))
{
    // The null path takes connections on every path, and neither an origin nor a protocol is
    // demanded.
    soup_server_add_websocket_handler(server_, nullptr, nullptr, nullptr, &OBSTestServer::connected, this, nullptr);
    GError *error = nullptr;
    // Port 0 lets the system pick a free one, so servers can run side by side; the number is read
    // back from the server's URIs below.
    if (!soup_server_listen_local(server_, 0, SoupServerListenOptions(0), &error)) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("the OBS test server cannot listen: " + message);
    }
    GSList *uris = soup_server_get_uris(server_);
    port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri *>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // A request without requestData is answered with null as its responseData.
    onRequest = [this](Peer &peer, const nlohmann::json &request) {
        answer(peer, request, request["d"].value("requestData", nlohmann::json()));
    };
}

OBSTestServer::~OBSTestServer()
{
    for (const auto &peer : peers_) {
        // The handlers hold a raw Peer pointer, and the connection may live on through other
        // references, so they are disconnected before the peers are freed.
        g_signal_handlers_disconnect_by_data(peer->connection, peer.get());
        g_object_unref(peer->connection);
    }
    soup_server_disconnect(server_);
    g_object_unref(server_);
}

void OBSTestServer::connected(SoupServer *, SoupServerMessage *, const char *, SoupWebsocketConnection *connection,
                              gpointer data)
{
    auto *self = static_cast<OBSTestServer *>(data);
    // Each Peer has its own allocation, so the address handed to the signal handlers stays valid
    // when the vector grows. A closed peer stays in the list, where its close code can still be
    // read.
    auto &peer = *self->peers_.emplace_back(std::make_unique<Peer>());
    // The server's own reference, released in the destructor.
    peer.connection = SOUP_WEBSOCKET_CONNECTION(g_object_ref(connection));
    // The relay's Request answers may be large.
    soup_websocket_connection_set_max_incoming_payload_size(connection, 0);
    peer.server = self;
    g_signal_connect(connection, "message",
                     G_CALLBACK(+[](SoupWebsocketConnection *, gint type, GBytes *bytes, gpointer data) {
                         auto *peer = static_cast<Peer *>(data);
                         gsize size = 0;
                         const auto *text = static_cast<const char *>(g_bytes_get_data(bytes, &size));
                         // Binary messages are neither counted nor kept.
                         if (type == SOUP_WEBSOCKET_DATA_TEXT)
                             peer->server->received(*peer, nlohmann::json::parse(std::string(text, size), nullptr,
                                                                                 false));
                     }),
                     &peer);
    g_signal_connect(connection, "closed", G_CALLBACK(+[](SoupWebsocketConnection *connection, gpointer data) {
                         auto *peer = static_cast<Peer *>(data);
                         peer->closed = true;
                         peer->closeCode = soup_websocket_connection_get_close_code(connection);
                     }),
                     &peer);
    // The greeting is read at this moment, so a changed hello must be set before the relay
    // connects.
    soup_websocket_connection_send_text(connection, self->hello.c_str());
}

void OBSTestServer::received(Peer &peer, const nlohmann::json &message)
{
    ++peer.receivedCount;
    if (keepReceived)
        peer.received.push_back(message);
    // A message without an op becomes -1, which is counted but not answered.
    const int op = message.value("op", -1);
    if (op == 1) {
        const nlohmann::json &identify = message["d"];
        // An Identify without the field is compared as an empty string. On a mismatch the return
        // also keeps back the frames of beforeIdentified.
        if (expectedAuthentication && identify.value("authentication", std::string()) != *expectedAuthentication) {
            soup_websocket_connection_close(peer.connection, 4009, "Authentication failed.");
            return;
        }
        for (const Frame &frame : beforeIdentified) {
            GBytes *bytes = g_bytes_new(frame.payload.data(), frame.payload.size());
            soup_websocket_connection_send_message(
                peer.connection, frame.binary ? SOUP_WEBSOCKET_DATA_BINARY : SOUP_WEBSOCKET_DATA_TEXT, bytes);
            g_bytes_unref(bytes);
        }
        // Echoes the version the client asked for: rpcVersion 1 gives negotiatedRpcVersion 1.
        send(peer.connection, {{"op", 2}, {"d", {{"negotiatedRpcVersion", identify.value("rpcVersion", 0)}}}});
    } else if (op == 6 && onRequest) {
        onRequest(peer, message);
    }
}

// Type and id are copied from the request, which lets the client match the answer to it; the
// status always reports success.
void OBSTestServer::answer(Peer &peer, const nlohmann::json &request, const nlohmann::json &responseData)
{
    const nlohmann::json &d = request["d"];
    send(peer.connection, {{"op", 7},
                           {"d",
                            {{"requestType", d.value("requestType", "")},
                             {"requestId", d.value("requestId", "")},
                             {"requestStatus", {{"result", true}, {"code", 100}}},
                             {"responseData", responseData}}}});
}

void OBSTestServer::sendText(Peer &peer, const std::string &text, std::size_t fragment)
{
    if (fragment == 0 || text.size() <= fragment) {
        GBytes *bytes = g_bytes_new(text.data(), text.size());
        soup_websocket_connection_send_message(peer.connection, SOUP_WEBSOCKET_DATA_TEXT, bytes);
        g_bytes_unref(bytes);
        return;
    }
    // libsoup never fragments what it sends, so the frames go straight onto its stream while it has
    // nothing else to write.
    auto *frames = new std::string;
    for (std::size_t offset = 0; offset < text.size(); offset += fragment) {
        // Ten bytes with a fragment of 4 give offsets 0, 4 and 8, so payloads of 4, 4 and 2 bytes.
        // Only the third is final, as 8 + 4 reaches 10, and those after the first carry the
        // continuation opcode 0. The cut counts bytes and may fall inside a UTF-8 character, which
        // is allowed within a message.
        const bool last = offset + fragment >= text.size();
        *frames += frame(last, offset == 0 ? 0x1 : 0x0, std::string_view(text).substr(offset, fragment));
    }
    GOutputStream *output = g_io_stream_get_output_stream(soup_websocket_connection_get_io_stream(peer.connection));
    // The write goes on after this function returns, so the buffer lives on the heap until the
    // callback deletes it.
    g_output_stream_write_all_async(
        output, frames->data(), frames->size(), G_PRIORITY_DEFAULT, nullptr,
        [](GObject *stream, GAsyncResult *result, gpointer data) {
            g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, nullptr, nullptr);
            delete static_cast<std::string *>(data);
        },
        frames);
}

} // namespace halvio::testing
