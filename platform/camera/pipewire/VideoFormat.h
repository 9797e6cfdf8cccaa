// A camera stream's active format as PipeWire sees it: the SPA video format
// it maps to, the frame rate, and the packed plane layout frames are copied
// into (the layout a consumer assumes when a buffer carries no plane
// offsets of its own).
#pragma once

#include "platform/camera/client/HardwareObjects.h"
#include "platform/camera/feed/SourceFormat.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct spa_pod;
struct spa_pod_builder;

namespace camera::pipewire {

using PublishedFormat = feed::SourceFormat;

struct PlaneSpan {
    size_t offset = 0;
    uint32_t stride = 0;
    uint32_t rowBytes = 0; // bytes of picture in each row
    uint32_t rows = 0;
};

struct FrameLayout {
    std::vector<PlaneSpan> planes;
    size_t size = 0;
};

// The SPA video format for a pixel format, 0 (unknown) when PipeWire is not offered it.
uint32_t spaVideoFormat(uint32_t pixelFormat);

// The format a stream offers (feed::sourceFormat), or nothing when PipeWire
// is not offered its pixel format.
std::optional<PublishedFormat> publishedFormat(const hardware::FormatDescriptionRecord& record,
                                         const hardware::TimeRecord& frameDuration);

// Rows of four-byte-aligned strides, planes one after another; NV12's chroma
// plane starts after an even number of luma rows.
std::optional<FrameLayout> packedLayout(const PublishedFormat& format);

// SPA params, built into `builder`: the one format offered (EnumFormat or
// Format), and the buffer and header-meta requirements once it is agreed.
spa_pod* buildFormatParam(spa_pod_builder& builder, uint32_t paramId, const PublishedFormat& format);
spa_pod* buildBuffersParam(spa_pod_builder& builder, const FrameLayout& layout);
spa_pod* buildHeaderMetaParam(spa_pod_builder& builder);

// The format a consumer agreed to, read back from a Format param.
std::optional<PublishedFormat> parseFormatParam(const spa_pod* param);

} // namespace camera::pipewire
