/*
 * Converts JPEG files to scaled BGRA pictures through one GStreamer pipeline that stays playing
 * between calls, so a conversion doesn't pay for start-up. The factory builds and starts the
 * pipeline, and each conversion pushes one buffer into the source and blocks until a sample
 * reaches the sink. The picture itself is dropped; only its arrival counts.
 */
#include "GstJpegPipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

namespace bench {

namespace {

// Generous, so a stuck pipeline fails the benchmark instead of hanging it.
constexpr GstClockTime kPullTimeout = 5 * GST_SECOND;

} // namespace

std::unique_ptr<GstJpegPipeline> GstJpegPipeline::create(int jpegWidth, int jpegHeight, int width, int height,
                                                         std::string &error)
{
    GError *gerror = nullptr;
    if (!gst_init_check(nullptr, nullptr, &gerror)) {
        error = gerror ? gerror->message : "GStreamer did not start";
        g_clear_error(&gerror);
        return nullptr;
    }
    // "parsed=true": every buffer is one whole JPEG, so jpegdec decodes it at
    // once instead of waiting for the next one to find its end.
    gchar *description = g_strdup_printf(
        "appsrc name=source format=time caps=image/jpeg,parsed=true,width=%d,height=%d,framerate=0/1 "
        "! jpegdec ! videoscale ! videoconvert ! video/x-raw,format=BGRA,width=%d,height=%d "
        "! appsink name=sink sync=false",
        jpegWidth, jpegHeight, width, height);
    GstElement *pipeline = gst_parse_launch(description, &gerror);
    g_free(description);
    // The parser can return a partly built pipeline together with an error, so either sign counts
    // as failure and the partial pipeline is released.
    if (!pipeline || gerror) {
        error = gerror ? gerror->message : "pipeline could not be built";
        g_clear_error(&gerror);
        if (pipeline)
            gst_object_unref(pipeline);
        return nullptr;
    }
    // From here the object owns the pipeline, so the failure return below cleans up through the
    // destructor.
    std::unique_ptr<GstJpegPipeline> result(new GstJpegPipeline(pipeline));
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        error = "pipeline did not start";
        return nullptr;
    }
    return result;
}

// Takes over the caller's pipeline reference. The two lookups add references of their own and must
// use the names given in the pipeline description.
GstJpegPipeline::GstJpegPipeline(GstElement *pipeline)
    : pipeline_(pipeline)
    , source_(gst_bin_get_by_name(GST_BIN(pipeline), "source"))
    , sink_(gst_bin_get_by_name(GST_BIN(pipeline), "sink"))
{
}

GstJpegPipeline::~GstJpegPipeline()
{
    // Elements must be in the NULL state before their last reference goes.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(source_);
    gst_object_unref(sink_);
    gst_object_unref(pipeline_);
}

bool GstJpegPipeline::convertFile(const std::string &path)
{
    gchar *contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
        return false;
    // The buffer now owns the file's bytes and frees them itself.
    GstBuffer *buffer = gst_buffer_new_wrapped(contents, length);
    // Nanoseconds at 30 frames a second: frame 1 gets 33333333, frame 30 exactly one second.
    // Multiplying before dividing keeps rounding from adding up.
    GST_BUFFER_PTS(buffer) = frameIndex_++ * GST_SECOND / 30;
    // The push takes the buffer over even when it fails, so neither path releases it.
    if (gst_app_src_push_buffer(GST_APP_SRC(source_), buffer) != GST_FLOW_OK)
        return false;

    GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), kPullTimeout);
    if (!sample)
        return false;
    gst_sample_unref(sample);
    return true;
}

} // namespace bench
