// ManagerChannel: a blocking connection for extension management requests,
// used by ExtensionManager and by the camera-service verbs.
#pragma once

#include "platform/camera/protocol/Messages.h"
#include "platform/media/UniqueFd.h"

#include <optional>
#include <string>

namespace camera::activation {

class ManagerChannel {
public:
    // Empty with a reason when the service cannot be reached.
    static std::optional<ManagerChannel> open(std::string& error);

    bool send(const protocol::ManageRequest& request);
    // The next event; empty when the connection ended, failed, or `cancel`
    // (an eventfd, or -1) became readable.
    std::optional<protocol::ManageEvent> next(int cancel = -1);

private:
    explicit ManagerChannel(media::UniqueFd socket) : socket_(std::move(socket)) {}

    media::UniqueFd socket_;
};

} // namespace camera::activation
