// Records over a local SOCK_SEQPACKET socket: one record per packet, with up
// to kMaxFdsPerRecord file descriptors beside it (SCM_RIGHTS).
#pragma once

#include "platform/media/UniqueFd.h"

#include <cstdint>
#include <span>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace camera::protocol {

enum class IoResult { ok, wouldBlock, closed, failed };

struct ReceivedRecord {
    std::vector<uint8_t> storage; // reused from record to record
    size_t size = 0;
    std::vector<media::UniqueFd> fds;

    std::span<const uint8_t> bytes() const { return {storage.data(), size}; }
};

IoResult sendRecord(int socket, std::span<const uint8_t> bytes, std::span<const int> fds, bool wait);
// Refuses (failed, with a reason) a record that was cut short or arrived with
// more descriptors than any record carries; descriptors that came with such a
// record are closed.
IoResult receiveRecord(int socket, ReceivedRecord& record, std::string* error = nullptr);

media::UniqueFd connectToService(const std::string& path, std::string* error = nullptr);
media::UniqueFd listenAt(const std::string& path, std::string* error = nullptr);
bool peerCredentials(int socket, ucred& credentials);

} // namespace camera::protocol
