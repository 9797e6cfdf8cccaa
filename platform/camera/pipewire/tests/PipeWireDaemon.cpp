/*
 * Runs a private PipeWire daemon with its session bus and session manager for the tests, and reads
 * from its nodes through GStreamer. PipeWireDaemon::start() brings the three processes up in
 * order, waiting for each before the next, and its node queries poll pw-dump's JSON listing.
 * PipeWireConsumer pulls video samples and copies them into frames, while PipeWireAudioReader only
 * keeps an audio node running. Both consumers need the daemon started first, since their pipelines
 * begin to play in the constructor.
 */
#include "platform/camera/pipewire/tests/PipeWireDaemon.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace camera::pipewire::testing {

namespace fs = std::filesystem;

std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream directories(path ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        fs::path candidate = fs::path(directory) / name;
        // An empty PATH entry is passed over, not taken as the current directory. When no
        // directory has the program the result is an empty string, which callers can test to skip.
        if (!directory.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

namespace {

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The deadline is looked at only between checks, so a slow condition can run past it.
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last check after the deadline catches a change made during the final sleep, and gives a
    // zero timeout its one try.
    return condition();
}

} // namespace

PipeWireDaemon::PipeWireDaemon(testsupport::CameraServiceSession& session) : session_(session) {}

void PipeWireDaemon::start()
{
    const fs::path directory = session_.directory();
    // The bus outlives stop(), so a restarted daemon finds the same one. The variables are set in
    // this process because pipewiresrc connects from here.
    if (!busStarted_) {
        const fs::path bus = directory / "bus";
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus.string()).c_str(), 1);
        // Only this test's daemon, whatever the surrounding session has.
        unsetenv("PIPEWIRE_REMOTE");
        unsetenv("PIPEWIRE_RUNTIME_DIR");
        session_.start("dbus-daemon", {findProgram("dbus-daemon"), "--session", "--nofork", "--nopidfile",
                                       "--address=unix:path=" + bus.string()});
        if (!eventually([&] { return fs::exists(bus); }, std::chrono::seconds(10)))
            throw std::runtime_error("the private session bus did not start");
        // Set only once the socket exists; after a failed start the next call tries again.
        busStarted_ = true;
    }

    pipewire_ = &session_.start("pipewire", {findProgram("pipewire")});
    if (!eventually([&] { return fs::exists(directory / "pipewire-0"); }, std::chrono::seconds(10)))
        throw std::runtime_error("pipewire did not start");

    sessionManager_ = &session_.start("wireplumber", {findProgram("wireplumber")});
    // The session manager is there once it is one of the daemon's clients.
    const std::string dump = findProgram("pw-dump");
    if (!eventually([&] { return session_.run({dump}).output.find("\"WirePlumber\"") != std::string::npos; },
                    std::chrono::seconds(10)))
        throw std::runtime_error("wireplumber did not start");
}

void PipeWireDaemon::stop()
{
    // The session manager goes first, while the daemon it is a client of still runs. The pointers
    // are then cleared, so a second stop() does nothing to them.
    if (sessionManager_)
        sessionManager_->terminate();
    if (pipewire_)
        pipewire_->terminate();
    sessionManager_ = nullptr;
    pipewire_ = nullptr;
    // A new daemon makes its socket afresh.
    std::error_code ignored;
    // A socket file left behind would satisfy the wait in start() at once, before the new daemon
    // listens. A failed removal does not throw.
    fs::remove(session_.directory() / "pipewire-0", ignored);
}

std::vector<nlohmann::json> PipeWireDaemon::nodes()
{
    // Under load pw-dump now and then gives no listing. That is no daemon without nodes (its own driver
    // nodes are always there), and callers that wait for a node to go or to be suspended must not take it
    // as such: it is asked again, and a listing that never comes is an error.
    std::string errors;
    for (int attempt = 0; attempt < 10; ++attempt) {
        auto dump = session_.run({findProgram("pw-dump")});
        // With exceptions off, broken or empty output parses to a discarded value, which is no
        // array and so leads to another attempt.
        auto objects = nlohmann::json::parse(dump.output, nullptr, false);
        if (objects.is_array() && !objects.empty()) {
            std::vector<nlohmann::json> nodes;
            for (auto& object : objects) {
                // Nodes without "info" are left out, because callers look up properties and params
                // under it.
                if (object.value("type", "") == "PipeWire:Interface:Node" && object.contains("info"))
                    nodes.push_back(object);
            }
            return nodes;
        }
        errors = dump.errors;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    throw std::runtime_error("pw-dump gave no listing of the PipeWire daemon: " + errors);
}

std::optional<nlohmann::json> PipeWireDaemon::waitForNode(const std::string& name, std::chrono::milliseconds timeout)
{
    std::optional<nlohmann::json> found;
    // The result is not needed, as `found` stays empty on a timeout. An exception from nodes()
    // ends the wait and reaches the caller.
    eventually(
        [&] {
            for (auto& node : nodes()) {
                if (node["info"]["props"].value("node.name", "") == name) {
                    found = node;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

bool PipeWireDaemon::waitForNodeGone(const std::string& name, std::chrono::milliseconds timeout)
{
    // A node that was never there counts as gone, so a caller should have seen it before waiting.
    return eventually(
        [&] {
            for (auto& node : nodes()) {
                if (node["info"]["props"].value("node.name", "") == name)
                    return false;
            }
            return true;
        },
        timeout);
}

PipeWireConsumer::PipeWireConsumer(const std::string& nodeName)
{
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    // Asking for raw video makes it a video stream the session manager links,
    // as a camera application's is.
    const std::string description = "pipewiresrc target-object=" + nodeName
        + " always-copy=true ! video/x-raw ! appsink name=sink sync=false max-buffers=4 drop=true";
    // The sink keeps at most 4 samples and drops the oldest, so a slow test never holds up the
    // stream but may find gaps between frames.
    pipeline_ = gst_parse_launch(description.c_str(), &error);
    if (!pipeline_) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("GStreamer pipeline: " + message);
    }
    // This returns a reference of its own, which the destructor gives back separately from the
    // pipeline's.
    sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
}

PipeWireConsumer::~PipeWireConsumer()
{
    // GStreamer elements must be in the NULL state before their last reference goes. Doing this
    // again after an earlier stop() changes nothing.
    stop();
    if (sink_)
        gst_object_unref(sink_);
    gst_object_unref(pipeline_);
}

void PipeWireConsumer::stop()
{
    gst_element_set_state(pipeline_, GST_STATE_NULL);
}

std::optional<ReceivedFrame> PipeWireConsumer::next(std::chrono::milliseconds timeout)
{
    // Waits in nanoseconds: 10 s is 10000 * 1000000. No sample comes on a timeout or at the end of
    // the stream.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_),
                                                     static_cast<GstClockTime>(timeout.count()) * GST_MSECOND);
    if (!sample)
        return std::nullopt;
    std::optional<ReceivedFrame> frame;
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) && buffer
        && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        frame.emplace();
        frame->format = gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info));
        frame->width = GST_VIDEO_INFO_WIDTH(&info);
        frame->height = GST_VIDEO_INFO_HEIGHT(&info);
        // The bytes are copied because the mapping ends below, and the buffer belongs to the
        // sample that is released after it.
        frame->bytes.assign(map.data, map.data + map.size);
        // A buffer's own plane layout, when it carries one, wins over the caps'.
        GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
        for (guint plane = 0; plane < GST_VIDEO_INFO_N_PLANES(&info); ++plane) {
            frame->strides.push_back(meta ? meta->stride[plane] : GST_VIDEO_INFO_PLANE_STRIDE(&info, plane));
            frame->offsets.push_back(meta ? meta->offset[plane] : GST_VIDEO_INFO_PLANE_OFFSET(&info, plane));
        }
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return frame;
}

std::optional<ReceivedFrame> PipeWireConsumer::nextIn(const std::string& format, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each wait gets only the time still left: after 3 s of a 10 s timeout, next() may take
        // 7000 ms. Frames in another format are thrown away.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto frame = next(left);
        if (frame && frame->format == format)
            return frame;
    }
    return std::nullopt;
}

PipeWireAudioReader::PipeWireAudioReader(const std::string& nodeName)
{
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    // The samples are discarded; the reader is there to keep the audio node in use while it lives.
    const std::string description = "pipewiresrc target-object=" + nodeName + " ! audio/x-raw ! fakesink sync=false";
    pipeline_ = gst_parse_launch(description.c_str(), &error);
    if (!pipeline_) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("GStreamer pipeline: " + message);
    }
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
}

PipeWireAudioReader::~PipeWireAudioReader()
{
    // Stops the streaming threads before the pipeline is released.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
}

} // namespace camera::pipewire::testing
