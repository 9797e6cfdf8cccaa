// Single ownership of GStreamer objects and samples.
#pragma once

#include <gst/gst.h>

#include <memory>

namespace halvio {

struct GstObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
// Owns one reference of a GstObject (element, device, monitor, bus).
template<typename T>
using GstObjectPtr = std::unique_ptr<T, GstObjectUnref>;

struct GstSampleUnref {
    void operator()(GstSample *sample) const { gst_sample_unref(sample); }
};
using GstSamplePtr = std::unique_ptr<GstSample, GstSampleUnref>;

} // namespace halvio
