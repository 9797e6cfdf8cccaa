// The misbehaving WebSocket server: the opening handshake by hand, then a peer that stops reading or a
// message without end.

#include "HostileOBSServer.h"

#include <glib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace halvio::testing {

namespace {

// Speaks just enough WebSocket over plain sockets to upgrade one client and then misuse the
// connection. The constructor binds and listens before it starts the thread, so a client can
// connect as soon as it returns; serve() then accepts one peer, runs handshake() and follows the
// chosen behaviour. Progress reaches the test through atomics. The destructor sets stopping_ and
// shuts the sockets, so that blocked calls return, and closes them after the join.
constexpr const char *kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// One unmasked frame header for a payload of `length` bytes.
std::string frameHeader(bool final, std::uint8_t opcode, std::uint64_t length)
{
    std::string bytes(1, static_cast<char>((final ? 0x80 : 0) | opcode));
    // Lengths below 126 fit in the second byte; 126 and 127 announce a 16-bit or 64-bit length,
    // high byte first. The 29-byte Hello gets the two bytes 0x81 0x1d, a 1 MiB fragment a header
    // of ten.
    if (length < 126) {
        bytes += static_cast<char>(length);
    } else if (length <= 0xffff) {
        bytes += static_cast<char>(126);
        bytes += static_cast<char>(length >> 8);
        bytes += static_cast<char>(length & 0xff);
    } else {
        bytes += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes += static_cast<char>((length >> shift) & 0xff);
    }
    return bytes;
}

bool sendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // send() may take part of the bytes, hence the loop. Without MSG_NOSIGNAL, a peer that has
        // gone would raise SIGPIPE and end the test process.
        const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads the opening request and answers it with 101; false when the peer went first.
bool handshake(int fd)
{
    std::string request;
    char byte = 0;
    // Reads byte by byte so that nothing after the blank line is swallowed; a request that reaches
    // 16384 bytes without one ends the loop too.
    while (request.size() < 16384 && request.find("\r\n\r\n") == std::string::npos) {
        if (recv(fd, &byte, 1, 0) != 1)
            return false;
        request += byte;
    }
    std::string key;
    // Header names may come in either case, so the search runs on a lowered copy. The key is
    // Base64, where case counts, so it is cut from the original at the same offsets.
    std::string lower = request;
    for (char &c : lower)
        c = g_ascii_tolower(c);
    if (const std::size_t at = lower.find("sec-websocket-key:"); at != std::string::npos) {
        const std::size_t start = request.find_first_not_of(' ', at + 18);
        key = request.substr(start, request.find("\r\n", start) - start);
    }
    // The client checks this value: the Base64 of the SHA-1 of its key followed by the fixed GUID.
    const std::string input = key + kAcceptGuid;
    GChecksum *checksum = g_checksum_new(G_CHECKSUM_SHA1);
    g_checksum_update(checksum, reinterpret_cast<const guchar *>(input.data()), input.size());
    guint8 digest[20];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar *accept = g_base64_encode(digest, length);
    const std::string response = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                             "Connection: Upgrade\r\nSec-WebSocket-Accept: ") +
                                 accept + "\r\n\r\n";
    g_free(accept);
    return sendAll(fd, response);
}

} // namespace

HostileOBSServer::HostileOBSServer(Behaviour behaviour)
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the system picks a free one and getsockname() writes it back into
    // `address`.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener_, 1) != 0 || getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("the hostile OBS server cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, behaviour] { serve(behaviour); });
}

HostileOBSServer::~HostileOBSServer()
{
    // Set before connection_ is read, while serve() stores connection_ before it reads stopping_:
    // either the socket is shut here or the thread sees the flag itself.
    stopping_ = true;
    // Wakes the thread from accept, send or poll.
    shutdown(listener_, SHUT_RDWR);
    if (const int fd = connection_; fd >= 0)
        shutdown(fd, SHUT_RDWR);
    thread_.join();
    if (connection_ >= 0)
        close(connection_);
    close(listener_);
}

void HostileOBSServer::serve(Behaviour behaviour)
{
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    connection_ = fd;
    if (stopping_ || !handshake(fd)) {
        finished_ = true;
        return;
    }
    if (behaviour == Behaviour::kStopReading) {
        const std::string hello = R"({"op":0,"d":{"rpcVersion":1}})";
        sendAll(fd, frameHeader(true, 0x1, hello.size()) + hello);
        // Reads what first comes back, the Identify, and never again; only notices the peer's end.
        pollfd poller{fd, POLLIN, 0};
        // The 100 ms timeout lets the loop look at stopping_ again.
        while (!stopping_ && poll(&poller, 1, 100) == 0) {
        }
        char identify[4096];
        if (!stopping_ && recv(fd, identify, sizeof identify, 0) > 0)
            answered_ = true;
        awaitPeersEnd(fd);
    } else {
        const std::string prefix = R"({"op":7,"d":{"pad":")";
        // The text opcode comes without the final bit, and the prefix counts towards the 1 MiB
        // payload. The later fragments are continuations, opcode 0, not final either.
        std::string fragment = frameHeader(false, 0x1, kFragmentBytes) + prefix +
                               std::string(kFragmentBytes - prefix.size(), 'x');
        const std::string continuation = frameHeader(false, 0x0, kFragmentBytes) + std::string(kFragmentBytes, 'x');
        while (!stopping_ && streamed_ < kMostStreamed) {
            if (!sendAll(fd, fragment)) {
                peerGone_ = true;
                break;
            }
            streamed_ += kFragmentBytes;
            fragment = continuation;
        }
        // A peer that read all of it while it waited for its close to be answered still has to go.
        if (!peerGone_)
            awaitPeersEnd(fd);
    }
    finished_ = true;
}

void HostileOBSServer::awaitPeersEnd(int fd)
{
    // POLLIN is left out, so unread data does not wake the poll; POLLRDHUP still reports the
    // peer's end with that data waiting.
    pollfd poller{fd, POLLRDHUP, 0};
    while (!stopping_) {
        if (poll(&poller, 1, 100) > 0 && (poller.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            peerGone_ = true;
            return;
        }
    }
}

} // namespace halvio::testing
