// A PipeWire daemon of a test's own: a private session bus, pipewire and its
// session manager, all in the camera session's private runtime directory,
// and what a test asks of them (pw-dump's node list, a GStreamer consumer).
#pragma once

#include "tests/support/CameraServiceSession.h"

#include <gst/gst.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace camera::pipewire::testing {

// The absolute path of a program found on PATH, or empty.
std::string findProgram(const std::string& name);

class PipeWireDaemon {
public:
    explicit PipeWireDaemon(testsupport::CameraServiceSession& session);

    // Starts the bus (once), pipewire and the session manager and waits until they serve.
    void start();
    // Ends pipewire and the session manager, as when the user's PipeWire restarts.
    void stop();
    // Every PipeWire node, as pw-dump shows it; throws when pw-dump gives no listing at all.
    std::vector<nlohmann::json> nodes();
    // The node of that node.name, waiting up to timeout for it.
    std::optional<nlohmann::json> waitForNode(const std::string& name,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitForNodeGone(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    testsupport::CameraServiceSession& session_;
    bool busStarted_ = false;
    testsupport::ChildProcess* pipewire_ = nullptr;
    testsupport::ChildProcess* sessionManager_ = nullptr;
};

// One frame as a consumer received it.
struct ReceivedFrame {
    std::string format; // GStreamer's name: "BGRA", "NV12"
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;
    std::vector<int> strides;
    std::vector<size_t> offsets;
};

// A GStreamer pipewiresrc reading one node into an appsink, in this process.
class PipeWireConsumer {
public:
    explicit PipeWireConsumer(const std::string& nodeName);
    ~PipeWireConsumer();
    PipeWireConsumer(const PipeWireConsumer&) = delete;
    PipeWireConsumer& operator=(const PipeWireConsumer&) = delete;

    // The next frame, waiting up to timeout.
    std::optional<ReceivedFrame> next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The first frame in `format` arriving within timeout.
    std::optional<ReceivedFrame> nextIn(const std::string& format, std::chrono::milliseconds timeout);
    void stop();

private:
    GstElement* pipeline_ = nullptr;
    GstElement* sink_ = nullptr;
};

// A GStreamer pipewiresrc reading an audio node into a fakesink, in a pipeline of its own, in this process.
class PipeWireAudioReader {
public:
    explicit PipeWireAudioReader(const std::string& nodeName);
    ~PipeWireAudioReader();
    PipeWireAudioReader(const PipeWireAudioReader&) = delete;
    PipeWireAudioReader& operator=(const PipeWireAudioReader&) = delete;

private:
    GstElement* pipeline_ = nullptr;
};

} // namespace camera::pipewire::testing
