// connection-hoard-probe SOCKET hold|watch COUNT: opens up to COUNT manager
// connections to the camera service and keeps them until it is killed.
// hold: each waits for its welcome; stops at the first the service does not
//       welcome within a second (closed, or never answered), though it keeps
//       that one and a few more that wait, as a client that keeps trying.
//       Prints "held N", the connections welcomed.
// watch: each asks to watch the extension list and then never reads again.
//        Prints "watching N".
#include "platform/camera/protocol/Messages.h"
#include "platform/camera/protocol/Socket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace camera::protocol;

namespace {

// A connect that gives up after a second: the listener's backlog fills while
// a service does not accept.
media::UniqueFd connectWithin(const std::string& path)
{
    media::UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket)
        return {};
    timeval second{1, 0};
    setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return {};
    return socket;
}

bool welcomed(int socket)
{
    pollfd wait{socket, POLLIN, 0};
    if (poll(&wait, 1, 1000) <= 0)
        return false;
    ReceivedRecord record;
    if (receiveRecord(socket, record) != IoResult::ok)
        return false;
    auto decoded = decode(record.bytes(), record.fds.size());
    return decoded.message && std::holds_alternative<Welcome>(*decoded.message);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[2], "hold") != 0 && std::strcmp(argv[2], "watch") != 0)) {
        std::fprintf(stderr, "usage: connection-hoard-probe SOCKET hold|watch COUNT\n");
        return 2;
    }
    const bool watch = std::strcmp(argv[2], "watch") == 0;
    const int count = std::atoi(argv[3]);
    std::vector<media::UniqueFd> held;
    size_t welcomedCount = 0;
    for (int i = 0; i < count; ++i) {
        auto socket = connectWithin(argv[1]);
        if (!socket || sendRecord(socket.get(), encodeUnchecked(Hello{kProtocolVersion, Role::manager, "hoard"}), {}, true)
                != IoResult::ok)
            break;
        if (watch) {
            ManageRequest request;
            request.requestId = 1;
            request.action = ManageAction::watch;
            if (sendRecord(socket.get(), encodeUnchecked(request), {}, true) != IoResult::ok)
                break;
        } else if (!welcomed(socket.get())) {
            held.push_back(std::move(socket));
            for (int more = 0; more < 4; ++more)
                held.push_back(connectWithin(argv[1]));
            break;
        }
        held.push_back(std::move(socket));
        ++welcomedCount;
    }
    std::printf("%s %zu\n", watch ? "watching" : "held", watch ? held.size() : welcomedCount);
    std::fflush(stdout);
    for (;;)
        pause();
}
