// Stream: one stream of a device, created by the extension with its
// StreamSource.
//
// Source streams carry frames out to clients:
//   stream->send(*sample, kDiscontinuityNone, hostTimeNs);
// Frames are never copied: the pixel buffer's shared memory is handed to the
// service once and each frame names it. A frame sent while nobody reads, or
// while the service is away, is dropped.
//
// Sink streams take frames in from a producer client, one pull at a time:
//   stream->consumeSampleBufferFromClient(client, [](auto sample, uint64_t sequence,
//           uint32_t discontinuity, bool hasMore, std::optional<Error> error) { ... });
//   stream->notifyScheduledOutputChanged({sequence, hostTimeNs});
// The completion runs on the service connection's thread once the client has
// enqueued a frame, or with an error when the client stops or goes away;
// never from inside the call itself.
#pragma once

#include "platform/camera/extension/Sources.h"
#include "platform/media/SampleBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace camera {

class Device;
class ExtensionLink;

enum class StreamDirection { source, sink };
enum class StreamClockType { hostTime };

constexpr uint32_t kDiscontinuityNone = 0;

struct ScheduledOutput {
    uint64_t sequenceNumber = 0;
    uint64_t hostTimeInNanoseconds = 0;
};

class Stream : public std::enable_shared_from_this<Stream> {
public:
    using ConsumeCompletion = std::function<void(std::shared_ptr<media::SampleBuffer> sample, uint64_t sequenceNumber,
                                                 uint32_t discontinuity, bool hasMoreSampleBuffers,
                                                 std::optional<Error> error)>;

    static std::shared_ptr<Stream> create(std::string localizedName, std::string streamID, StreamDirection direction,
                                          StreamClockType clockType, StreamSource& source);

    const std::string& localizedName() const { return localizedName_; }
    const std::string& streamID() const { return streamID_; }
    StreamDirection direction() const { return direction_; }
    StreamClockType clockType() const { return clockType_; }
    StreamSource& source() const { return source_; }
    // Set when the stream is added to a device.
    std::shared_ptr<Device> device() const { return device_.lock(); }

    void send(const media::SampleBuffer& sample, uint32_t discontinuity, uint64_t hostTimeInNanoseconds);
    // The completion runs once: with the client's next sample buffer, with an
    // error, or with neither when the client stops the stream (or leaves)
    // before sending one, which is the normal end of a pull loop.
    void consumeSampleBufferFromClient(const Client& client, ConsumeCompletion completion);
    void notifyScheduledOutputChanged(const ScheduledOutput& output);

    uint32_t localID() const { return localID_; }

private:
    Stream(std::string localizedName, std::string streamID, StreamDirection direction, StreamClockType clockType,
           StreamSource& source);
    friend class Device;
    std::shared_ptr<ExtensionLink> link() const;

    const std::string localizedName_;
    const std::string streamID_;
    const StreamDirection direction_;
    const StreamClockType clockType_;
    StreamSource& source_;
    const uint32_t localID_;
    std::weak_ptr<Device> device_;
};

} // namespace camera
