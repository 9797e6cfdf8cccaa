/*
 * Moves records over Unix sequenced-packet sockets, passing file descriptors beside them as
 * SCM_RIGHTS ancillary data. One end gets its socket from listenAt, the other from
 * connectToService, and both build the address with makeAddress. sendRecord and receiveRecord
 * reduce the outcome of each system call to an IoResult, so that a caller can tell a full or empty
 * socket from a closed peer and from a real error. Nothing is kept between calls except the
 * ReceivedRecord that a caller passes in again.
 */
#include "platform/camera/protocol/Socket.h"

#include "platform/camera/protocol/Messages.h"

#include <cerrno>
#include <cstring>
#include <sys/un.h>

namespace camera::protocol {

namespace {

bool makeAddress(const std::string& path, sockaddr_un& address, std::string* error)
{
    address = {};
    address.sun_family = AF_UNIX;
    // Equality is refused too, because the copy below takes size() + 1 bytes: with Linux's
    // 108-byte sun_path, 107 characters fit beside the terminating NUL and 108 do not.
    if (path.size() >= sizeof address.sun_path) {
        if (error)
            *error = "socket path too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string errnoText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace

IoResult sendRecord(int socket, std::span<const uint8_t> bytes, std::span<const int> fds, bool wait)
{
    iovec io{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsPerRecord)] = {};
    if (!fds.empty()) {
        if (fds.size() > kMaxFdsPerRecord)
            return IoResult::failed;
        header.msg_control = control;
        // msg_controllen counts the padding after the data, cmsg_len does not: one descriptor on
        // 64-bit Linux gives 24 and 20 bytes.
        header.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* message = CMSG_FIRSTHDR(&header);
        message->cmsg_level = SOL_SOCKET;
        message->cmsg_type = SCM_RIGHTS;
        message->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(message), fds.data(), sizeof(int) * fds.size());
    }
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE, handled below, where SIGPIPE
    // would by default end the process.
    int flags = MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT);
    for (;;) {
        ssize_t sent = sendmsg(socket, &header, flags);
        // A packet goes out whole or not at all, so there is no partial count to continue from.
        if (sent >= 0)
            return IoResult::ok;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return IoResult::wouldBlock;
        if (errno == EPIPE || errno == ECONNRESET)
            return IoResult::closed;
        return IoResult::failed;
    }
}

IoResult receiveRecord(int socket, ReceivedRecord& record, std::string* error)
{
    if (record.storage.size() < kMaxRecordSize)
        record.storage.resize(kMaxRecordSize);
    // Storage keeps its full length between records, so size alone marks the valid part; clearing
    // it first leaves bytes() empty after any failure.
    record.size = 0;
    record.fds.clear();
    iovec io{record.storage.data(), record.storage.size()};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    // Room for more descriptors than allowed, so that an excess is seen and
    // closed rather than silently cut off.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
    header.msg_control = control;
    header.msg_controllen = sizeof control;

    ssize_t received;
    do {
        received = recvmsg(socket, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return IoResult::wouldBlock;
        if (errno == ECONNRESET)
            return IoResult::closed;
        if (error)
            *error = errnoText("recvmsg");
        return IoResult::failed;
    }

    // Each descriptor gets an owner before any check can refuse the record; an earlier return
    // would leak those already received.
    for (cmsghdr* message = CMSG_FIRSTHDR(&header); message; message = CMSG_NXTHDR(&header, message)) {
        if (message->cmsg_level != SOL_SOCKET || message->cmsg_type != SCM_RIGHTS)
            continue;
        // cmsg_len includes the header: on 64-bit Linux, (20 - 16) / 4 is one descriptor.
        size_t count = (message->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(message) + i * sizeof(int), sizeof fd);
            record.fds.emplace_back(fd);
        }
    }
    // Every proper record has at least a header, so zero bytes mean the peer has closed. An empty
    // packet that brought descriptors is not taken for that.
    if (received == 0 && record.fds.empty())
        return IoResult::closed;
    if (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
        record.fds.clear();
        if (error)
            *error = "record or its descriptors were cut short";
        return IoResult::failed;
    }
    if (record.fds.size() > kMaxFdsPerRecord) {
        record.fds.clear();
        if (error)
            *error = "record carries too many file descriptors";
        return IoResult::failed;
    }
    record.size = static_cast<size_t>(received);
    return IoResult::ok;
}

media::UniqueFd connectToService(const std::string& path, std::string* error)
{
    sockaddr_un address;
    if (!makeAddress(path, address, error))
        return {};
    media::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) {
        if (error)
            *error = errnoText("socket");
        return {};
    }
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (error)
            *error = errnoText("connect " + path);
        return {};
    }
    return fd;
}

media::UniqueFd listenAt(const std::string& path, std::string* error)
{
    sockaddr_un address;
    if (!makeAddress(path, address, error))
        return {};
    // Non-blocking, so accepting with nobody waiting returns at once.
    media::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        if (error)
            *error = errnoText("socket");
        return {};
    }
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(fd.get(), 64) != 0) {
        if (error)
            *error = errnoText("listen on " + path);
        return {};
    }
    return fd;
}

// The kernel notes these credentials when the connection is made; they do not follow the socket if
// it is handed to another process.
bool peerCredentials(int socket, ucred& credentials)
{
    socklen_t length = sizeof credentials;
    return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && length == sizeof credentials;
}

} // namespace camera::protocol
