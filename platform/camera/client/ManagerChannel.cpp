#include "platform/camera/client/ManagerChannel.h"

#include "platform/camera/common/Paths.h"
#include "platform/camera/protocol/Socket.h"

#include <cerrno>
#include <poll.h>

namespace camera::activation {

using namespace camera::protocol;

std::optional<ManagerChannel> ManagerChannel::open(std::string& error)
{
    std::string path = serviceSocketPath(&error);
    if (path.empty())
        return std::nullopt;
    auto socket = connectToService(path, &error);
    if (!socket) {
        error = "the camera service is not running (" + error + ")";
        return std::nullopt;
    }
    ManagerChannel channel(std::move(socket));
    if (sendRecord(channel.socket_.get(), encode(Hello{kProtocolVersion, Role::manager, "manager"}), {}, true)
        != IoResult::ok) {
        error = "the camera service closed the connection";
        return std::nullopt;
    }
    pollfd wait{channel.socket_.get(), POLLIN, 0};
    ReceivedRecord record;
    if (poll(&wait, 1, 3000) <= 0 || receiveRecord(channel.socket_.get(), record) != IoResult::ok
        || !decode(record.bytes(), record.fds.size()).message) {
        error = "the camera service refused the connection";
        return std::nullopt;
    }
    return channel;
}

bool ManagerChannel::send(const ManageRequest& request)
{
    return sendRecord(socket_.get(), encode(request), {}, true) == IoResult::ok;
}

std::optional<ManageEvent> ManagerChannel::next(int cancel)
{
    ReceivedRecord record;
    for (;;) {
        pollfd waits[2] = {{socket_.get(), POLLIN, 0}, {cancel, POLLIN, 0}};
        if (poll(waits, cancel >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (cancel >= 0 && waits[1].revents)
            return std::nullopt;
        auto result = receiveRecord(socket_.get(), record);
        if (result == IoResult::wouldBlock)
            continue;
        if (result != IoResult::ok)
            return std::nullopt;
        auto decoded = decode(record.bytes(), record.fds.size());
        if (!decoded.message)
            return std::nullopt;
        if (auto* event = std::get_if<ManageEvent>(&*decoded.message))
            return *event;
    }
}

} // namespace camera::activation
