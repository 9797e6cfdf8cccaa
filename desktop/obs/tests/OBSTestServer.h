#pragma once

// A local obs-websocket 5 server on libsoup's server, for the relay's tests.

#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvio::testing {

// Greets each connection with a Hello, checks Identify's authentication string against the one it
// expects (closing with 4009 on a mismatch, as OBS does), answers each Request with a RequestResponse,
// and keeps what every connection received and the code it was closed with. Listens on the loopback
// addresses of localhost. Bound to the main thread.
class OBSTestServer {
public:
    struct Peer {
        SoupWebsocketConnection *connection = nullptr;
        // Every text message, parsed, while the server keeps them.
        std::vector<nlohmann::json> received;
        // How many text messages came, kept or not.
        std::size_t receivedCount = 0;
        bool closed = false;
        // The close code the relay sent, once closed.
        int closeCode = 0;
        OBSTestServer *server = nullptr;
    };
    // A frame sent before Identified.
    struct Frame {
        bool binary = false;
        std::string payload;
    };

    OBSTestServer();
    ~OBSTestServer();
    OBSTestServer(const OBSTestServer &) = delete;
    OBSTestServer &operator=(const OBSTestServer &) = delete;

    std::uint16_t port() const { return port_; }
    const std::vector<std::unique_ptr<Peer>> &peers() const { return peers_; }

    // Sends one text message; several frames of at most `fragment` bytes when given.
    void sendText(Peer &peer, const std::string &text, std::size_t fragment = 0);
    // The RequestResponse to `request`, carrying `responseData`.
    void answer(Peer &peer, const nlohmann::json &request, const nlohmann::json &responseData);

    // The text each new connection is greeted with.
    std::string hello = R"({"op":0,"d":{"obsWebSocketVersion":"5.1.0","rpcVersion":1}})";
    // The authentication an Identify must carry; any Identify is accepted when there is none.
    std::optional<std::string> expectedAuthentication;
    // Sent between a good Identify and the Identified that answers it.
    std::vector<Frame> beforeIdentified;
    // Whether Peer::received keeps each message; a server taking a flood of large requests keeps only the count.
    bool keepReceived = true;
    // Answers a Request; by default with its own requestData as the responseData.
    std::function<void(Peer &, const nlohmann::json &request)> onRequest;

private:
    static void connected(SoupServer *, SoupServerMessage *, const char *, SoupWebsocketConnection *connection,
                          gpointer data);
    void received(Peer &peer, const nlohmann::json &message);

    SoupServer *server_;
    std::uint16_t port_ = 0;
    std::vector<std::unique_ptr<Peer>> peers_;
};

} // namespace halvio::testing
