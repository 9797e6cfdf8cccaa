// wpesrc-reference: GStreamer's wpesrc renders a page at 1280 x 720, 30 fps
// into an appsink for a number of seconds: the reference bench-output
// compares the Output capture path with, run in a process of its own. With
// the blinking demo page it also prints the latency of each colour change.

#include "BlinkMeasure.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace bench;
using Clock = std::chrono::steady_clock;

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: wpesrc-reference URL SECONDS\n");
        return 2;
    }
    const std::string url = argv[1];
    const int seconds = std::atoi(argv[2]);
    gst_init(nullptr, nullptr);
    GError *error = nullptr;
    // appsink holds at most two frames and drops the oldest when a new one arrives, so a slow
    // reader doesn't add a growing backlog to the latencies. The size and BGRA caps also fix the
    // byte layout that the pixel offset below depends on.
    const std::string description = "wpesrc location=\"" + url
        + "\" draw-background=true ! video/x-raw,width=1280,height=720,framerate=30/1 ! videoconvert ! "
          "video/x-raw,format=BGRA ! appsink name=sink sync=true max-buffers=2 drop=true";
    GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        std::printf("wpesrc unavailable: %s\n", error ? error->message : "no pipeline");
        return 1;
    }
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        std::printf("wpesrc unavailable: the pipeline does not play\n");
        return 1;
    }
    std::vector<double> latencies;
    std::size_t frames = 0;
    char last = 0;
    // Playing may still be under way here, so start-up and page load count towards the seconds.
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        // The one-second limit lets the loop check its deadline even when no frames come; a last
        // wait can overrun the end by about that long.
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GST_SECOND);
        if (!sample)
            continue;
        ++frames;
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // The centre pixel: row 360, column 640, at 4 bytes a pixel, is byte 1845760. This
            // holds only for rows of exactly 1280 * 4 bytes.
            const char colour = blinkColour(map.data + (360 * 1280 + 640) * 4);
            // A zero colour is skipped and leaves the last one standing, so a run of a, a, 0, b
            // counts as one change. The first colour seen only sets the starting point, as its
            // beginning may have been missed.
            if (colour && colour != last) {
                if (last)
                    latencies.push_back(blinkLatency(wallMilliseconds()));
                last = colour;
            }
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    // The NULL state stops the streaming threads before the references go; the sink has its own
    // from the lookup by name.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    std::printf("wpesrc %zu frames in %d s, latency median %.1f ms p95 %.1f ms (%zu changes)\n", frames, seconds,
                percentile(latencies, 0.5), percentile(latencies, 0.95), latencies.size());
    return 0;
}

