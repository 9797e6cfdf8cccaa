#pragma once

#include <memory>
#include <string>

typedef struct _GstElement GstElement;

namespace bench {

// The reference the JPEG benchmarks compare against: a running GStreamer
// pipeline "appsrc ! jpegdec ! videoscale ! videoconvert ! appsink" that
// turns one JPEG file per call into a BGRA picture of the given size.
class GstJpegPipeline {
public:
    // Empty, with error set, when GStreamer or one of its elements is missing.
    static std::unique_ptr<GstJpegPipeline> create(int jpegWidth, int jpegHeight, int width, int height,
                                                   std::string &error);
    ~GstJpegPipeline();
    GstJpegPipeline(const GstJpegPipeline &) = delete;
    GstJpegPipeline &operator=(const GstJpegPipeline &) = delete;

    // Reads the file (stat and read, as the camera does), pushes it and waits
    // for the converted picture. False on any failure.
    bool convertFile(const std::string &path);

private:
    explicit GstJpegPipeline(GstElement *pipeline);

    GstElement *pipeline_;
    GstElement *source_;
    GstElement *sink_;
    unsigned long frameIndex_ = 0;
};

} // namespace bench
