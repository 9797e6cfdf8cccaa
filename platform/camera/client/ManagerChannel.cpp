/*
 * Talks to the camera service over a socket in blocking steps that a time limit or a cancel
 * descriptor can end. open() connects, sends a Hello and hands out a channel only after a
 * decodable greeting has come back, so send() and next() work on a greeted connection. The
 * greeting and next() both wait in waitReadable(), which polls the socket together with the cancel
 * descriptor. Reasons for failure stay in error_, except in open(), which passes them to its
 * caller because the channel is dropped.
 */
#include "platform/camera/client/ManagerChannel.h"

#include "platform/camera/common/Paths.h"
#include "platform/camera/protocol/Socket.h"

#include <cerrno>
#include <poll.h>

namespace camera::activation {

using namespace camera::protocol;

namespace {

std::string secondsText(std::chrono::milliseconds limit)
{
    // Rounds to the nearest tenth and drops a zero fraction: 1250 ms gives (1250 + 50) / 100 = 13,
    // so "1.3 s", and 3000 ms gives 30, so "3 s".
    const auto tenths = (limit.count() + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") + " s";
}

} // namespace

std::optional<ManagerChannel> ManagerChannel::open(std::string& error, int cancel)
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
    if (sendRecord(channel.socket_.get(), encode(Hello{kProtocolVersion, Role::manager, "manager"}).bytes, {}, true)
        != IoResult::ok) {
        error = "the camera service closed the connection";
        return std::nullopt;
    }
    if (!channel.waitReadable(cancel, kGreetingLimit)) {
        error = channel.error_;
        return std::nullopt;
    }
    ReceivedRecord record;
    if (receiveRecord(channel.socket_.get(), record) != IoResult::ok
        || !decode(record.bytes(), record.fds.size()).message) {
        error = "the camera service refused the connection";
        return std::nullopt;
    }
    return channel;
}

bool ManagerChannel::send(const ManageRequest& request)
{
    auto encoded = encode(request);
    // A request that cannot be encoded fails before anything is written, which leaves the
    // connection usable for another one.
    if (!encoded.ok()) {
        error_ = "the camera service would refuse the request (" + encoded.error + ")";
        return false;
    }
    if (sendRecord(socket_.get(), encoded.bytes, {}, true) != IoResult::ok) {
        error_ = "the camera service closed the connection";
        return false;
    }
    return true;
}

bool ManagerChannel::waitReadable(int cancel, std::optional<std::chrono::milliseconds> limit)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    for (;;) {
        int timeout = -1;
        if (limit) {
            // Rounded up, since poll counts whole milliseconds: with 0.4 ms left, rounding down
            // would give 0 and end the wait early. A passed deadline becomes 0, because poll takes
            // a negative timeout as no limit.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        pollfd waits[2] = {{socket_.get(), POLLIN, 0}, {cancel, POLLIN, 0}};
        const int ready = poll(waits, cancel >= 0 ? 2 : 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            error_ = "cannot wait for the camera service";
            return false;
        }
        // Looked at before the timeout and the socket, so a cancel wins when both descriptors are
        // ready.
        if (cancel >= 0 && waits[1].revents) {
            error_ = "canceled";
            canceled_ = true;
            return false;
        }
        if (ready == 0) {
            error_ = "the camera service did not answer within " + secondsText(*limit);
            return false;
        }
        return true;
    }
}

std::optional<ManageEvent> ManagerChannel::next(int cancel, std::optional<std::chrono::milliseconds> limit)
{
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    ReceivedRecord record;
    for (;;) {
        // The limit covers the whole call, not a single record: after 400 ms spent on other
        // records, a limit of 1000 ms leaves 600.
        std::optional<std::chrono::milliseconds> left;
        if (limit)
            left = std::max(std::chrono::milliseconds(0),
                            *limit - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started));
        if (!waitReadable(cancel, left)) {
            // waitReadable() was given only the rest of the limit, so the message is written again
            // with the full one.
            if (limit && !canceled_)
                error_ = "the camera service did not answer within " + secondsText(*limit);
            return std::nullopt;
        }
        auto result = receiveRecord(socket_.get(), record);
        if (result == IoResult::wouldBlock)
            continue;
        if (result != IoResult::ok) {
            error_ = "the camera service closed the connection before answering";
            return std::nullopt;
        }
        auto decoded = decode(record.bytes(), record.fds.size());
        if (!decoded.message) {
            error_ = "the camera service sent a malformed record: " + decoded.error;
            return std::nullopt;
        }
        // A valid record of another kind is skipped and the wait goes on.
        if (auto* event = std::get_if<ManageEvent>(&*decoded.message))
            return *event;
    }
}

} // namespace camera::activation
