// Feeds arbitrary records to the decoder the camera service runs on every
// packet it receives. The first byte says how many descriptors arrived with
// the record. A record that decodes must pass the sender's check, and encode
// back to bytes that decode to the same bytes again.
#include "platform/camera/protocol/Messages.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t fds = data[0] % 3;
    std::span<const uint8_t> record(data + 1, size - 1);
    auto decoded = camera::protocol::decode(record, fds);
    if (decoded.message) {
        auto again = camera::protocol::encode(*decoded.message);
        if (!again.ok())
            std::abort();
        auto redecoded = camera::protocol::decode(again.bytes, fds);
        if (!redecoded.message || camera::protocol::encode(*redecoded.message).bytes != again.bytes)
            std::abort();
    }
    return 0;
}
