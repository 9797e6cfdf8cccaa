// ManagerChannel: a blocking connection for extension management requests,
// used by ExtensionManager, ExtensionWatch, the approval window and the
// camera-service verbs. Used by one thread at a time.
#pragma once

#include "platform/camera/protocol/Messages.h"
#include "platform/media/UniqueFd.h"

#include <chrono>
#include <optional>
#include <string>

namespace camera::activation {

class ManagerChannel {
public:
    // How long the service may take to greet a new connection.
    static constexpr std::chrono::seconds kGreetingLimit{3};

    // Empty with a reason when the service cannot be reached, does not greet
    // within kGreetingLimit, or `cancel` (an eventfd, or -1) becomes readable.
    static std::optional<ManagerChannel> open(std::string& error, int cancel = -1);

    // False, with error() saying why, when the service would refuse the
    // request or the connection is gone.
    bool send(const protocol::ManageRequest& request);
    // The next event; empty when the connection ended or failed, no event
    // came within `limit` (none: wait as long as it takes), or `cancel`
    // became readable. error() then says which.
    std::optional<protocol::ManageEvent> next(int cancel = -1,
                                              std::optional<std::chrono::milliseconds> limit = std::nullopt);
    const std::string& error() const { return error_; }
    bool canceled() const { return canceled_; }

private:
    explicit ManagerChannel(media::UniqueFd socket) : socket_(std::move(socket)) {}
    // Waits until the socket is readable; false (with error_ set) otherwise.
    bool waitReadable(int cancel, std::optional<std::chrono::milliseconds> limit);

    media::UniqueFd socket_;
    std::string error_;
    bool canceled_ = false;
};

} // namespace camera::activation
