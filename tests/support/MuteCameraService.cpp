/*
 * Listens on the service's socket path and answers only as far as behaviour_ allows. One thread
 * runs serve(), which polls the wake eventfd, the listener and the accepted sockets and, once
 * started, is alone in using the last two. Other threads steer it by setting an atomic flag and
 * then writing to the eventfd.
 */
#include "tests/support/MuteCameraService.h"

#include "platform/camera/common/Paths.h"
#include "platform/camera/protocol/Messages.h"
#include "platform/camera/protocol/Socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace testsupport {

using namespace camera::protocol;

MuteCameraService::MuteCameraService(const std::string &socketPath, Behaviour behaviour)
    : socketPath_(socketPath), behaviour_(behaviour), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    std::string error;
    if (!camera::ensurePrivateDirectory(std::filesystem::path(socketPath_).parent_path().string(), &error))
        throw std::runtime_error(error);
    // Binding a Unix socket to an existing path fails, so a leftover file goes first.
    unlink(socketPath_.c_str());
    listener_ = listenAt(socketPath_, &error);
    if (!listener_)
        throw std::runtime_error("cannot listen at " + socketPath_ + ": " + error);
    // Started last, since serve() uses the listener and the eventfd at once.
    thread_ = std::thread([this] { serve(); });
}

MuteCameraService::~MuteCameraService()
{
    // Set before the write, so the woken thread is sure to see it.
    stopping_ = true;
    uint64_t one = 1;
    ssize_t written = write(wake_.get(), &one, sizeof one);
    (void)written;
    thread_.join();
    // After stopListening() the path may already belong to another socket, which must stay.
    if (listening_)
        unlink(socketPath_.c_str());
}

void MuteCameraService::stopListening()
{
    listening_ = false;
    unlink(socketPath_.c_str());
    uint64_t one = 1;
    ssize_t written = write(wake_.get(), &one, sizeof one);
    (void)written;
}

void MuteCameraService::serve()
{
    std::vector<media::UniqueFd> accepted;
    ReceivedRecord record;
    for (;;) {
        // Closed by the polling thread itself, so the descriptor never vanishes during poll().
        if (!listening_)
            listener_.reset();
        // poll() skips a negative descriptor, so slot 1 stays in place without a listener and
        // accepted[n] is always waits[n + 2].
        std::vector<pollfd> waits{{wake_.get(), POLLIN, 0}, {listener_ ? listener_.get() : -1, POLLIN, 0}};
        for (const auto &socket : accepted)
            waits.push_back({socket.get(), POLLIN, 0});
        if (poll(waits.data(), waits.size(), -1) < 0)
            continue;
        if (waits[0].revents) {
            uint64_t count = 0;
            // Reading resets the eventfd's counter; otherwise each later poll() would return at
            // once.
            ssize_t read = ::read(wake_.get(), &count, sizeof count);
            (void)read;
            if (stopping_)
                return;
            continue;
        }
        if (waits[1].revents) {
            media::UniqueFd socket(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (socket) {
                ++connections_;
                accepted.push_back(std::move(socket));
            }
        }
        // Bounded by waits, not accepted: a socket accepted in this round has no poll result until
        // the next.
        for (size_t i = 2; i < waits.size(); ++i) {
            if (!waits[i].revents)
                continue;
            int socket = accepted[i - 2].get();
            if (receiveRecord(socket, record) != IoResult::ok) {
                // Only emptied here, as erasing would shift the indices that match waits; the
                // empty ones are dropped after the loop.
                accepted[i - 2].reset();
                continue;
            }
            auto decoded = decode(record.bytes(), record.fds.size());
            if (!decoded.message)
                continue;
            if (std::holds_alternative<Hello>(*decoded.message) && behaviour_ != Behaviour::silent)
                sendRecord(socket, encodeUnchecked(Welcome{kProtocolVersion, 1}), {}, true);
            if (auto *request = std::get_if<ManageRequest>(&*decoded.message)) {
                ++requests_;
                if (behaviour_ == Behaviour::listWithoutEnd)
                    sendRecord(socket,
                               encodeUnchecked(ManageEvent{request->requestId, ManageEventKind::entry, 0, "com.example.mute",
                                                  "1", "active"}),
                               {}, true);
            }
        }
        std::erase_if(accepted, [](const media::UniqueFd &socket) { return !socket; });
    }
}

} // namespace testsupport
