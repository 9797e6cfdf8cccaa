/*
 * Turns a camera stream's format into the SPA params PipeWire negotiates with, and reads the
 * agreed param back. publishedFormat() decides whether a stream can be offered, buildFormatParam()
 * writes the offer and parseFormatParam() reads the answer. packedLayout() fixes where each plane
 * lies, and buildBuffersParam() asks for buffers of that size. No state is kept between calls: the
 * params are written into the caller's builder.
 */
#include "platform/camera/pipewire/VideoFormat.h"

#include "platform/media/FourCC.h"

#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format-utils.h>
#include <spa/param/param.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>


namespace camera::pipewire {

namespace {

constexpr uint32_t roundUp(uint32_t value, uint32_t multiple)
{
    // Integer division drops the remainder: 5 to a multiple of 4 gives 8 / 4 * 4 = 8, and 8 stays
    // 8. The sum must fit in 32 bits.
    return (value + multiple - 1) / multiple * multiple;
}

} // namespace

uint32_t spaVideoFormat(uint32_t pixelFormat)
{
    switch (pixelFormat) {
    case media::kPixelFormatBGRA:
        return SPA_VIDEO_FORMAT_BGRA;
    case media::kPixelFormat420v:
    case media::kPixelFormat420f:
        // Both pixel formats become NV12, so their sample range is lost here; buildFormatParam()
        // sends it separately as the color range.
        return SPA_VIDEO_FORMAT_NV12;
    default:
        return SPA_VIDEO_FORMAT_UNKNOWN;
    }
}

std::optional<PublishedFormat> publishedFormat(const hardware::FormatDescriptionRecord& record,
                                         const hardware::TimeRecord& frameDuration)
{
    auto format = feed::sourceFormat(record, frameDuration);
    if (!format || spaVideoFormat(format->pixelFormat) == SPA_VIDEO_FORMAT_UNKNOWN)
        return std::nullopt;
    return format;
}

std::optional<FrameLayout> packedLayout(const PublishedFormat& format)
{
    if (format.width == 0 || format.height == 0)
        return std::nullopt;
    FrameLayout layout;
    switch (spaVideoFormat(format.pixelFormat)) {
    case SPA_VIDEO_FORMAT_BGRA: {
        uint32_t stride = format.width * 4;
        layout.planes.push_back({0, stride, stride, format.height});
        layout.size = size_t{stride} * format.height;
        break;
    }
    case SPA_VIDEO_FORMAT_NV12: {
        // For 5 x 3 the stride is 8 and the luma rows round up to 4, so chroma starts at 32. Its 2
        // rows hold 6 picture bytes each, three CbCr pairs, and the size is 32 + 16 = 48.
        uint32_t stride = roundUp(format.width, 4);
        uint32_t evenRows = roundUp(format.height, 2);
        size_t chromaOffset = size_t{stride} * evenRows;
        layout.planes.push_back({0, stride, format.width, format.height});
        layout.planes.push_back({chromaOffset, stride, roundUp(format.width, 2), evenRows / 2});
        layout.size = chromaOffset + size_t{stride} * (evenRows / 2);
        break;
    }
    default:
        return std::nullopt;
    }
    return layout;
}

spa_pod* buildFormatParam(spa_pod_builder& builder, uint32_t paramId, const PublishedFormat& format)
{
    spa_video_info_raw info {};
    info.format = static_cast<spa_video_format>(spaVideoFormat(format.pixelFormat));
    info.size = SPA_RECTANGLE(format.width, format.height);
    info.framerate = SPA_FRACTION(format.rateNumerator, format.rateDenominator);
    // The range is what tells the two NV12 pixel formats apart when the param is parsed again.
    // BGRA leaves it unset.
    if (format.pixelFormat == media::kPixelFormat420v)
        info.color_range = SPA_VIDEO_COLOR_RANGE_16_235;
    else if (format.pixelFormat == media::kPixelFormat420f)
        info.color_range = SPA_VIDEO_COLOR_RANGE_0_255;
    if (info.format == SPA_VIDEO_FORMAT_NV12)
        info.color_matrix = SPA_VIDEO_COLOR_MATRIX_BT601;
    // The pod lies in the builder's memory, so that memory must outlive every use of the returned
    // pointer.
    return spa_format_video_raw_build(&builder, paramId, &info);
}

spa_pod* buildBuffersParam(spa_pod_builder& builder, const FrameLayout& layout)
{
    const int32_t size = static_cast<int32_t>(layout.size);
    // All planes share one block, so the first plane's stride stands for the buffer. The layout
    // must have a plane, as those from packedLayout() do.
    const int32_t stride = static_cast<int32_t>(layout.planes.front().stride);
    return static_cast<spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
        SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(size),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride)));
}

spa_pod* buildHeaderMetaParam(spa_pod_builder& builder)
{
    return static_cast<spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
        SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(static_cast<int32_t>(sizeof(spa_meta_header)))));
}

std::optional<PublishedFormat> parseFormatParam(const spa_pod* param)
{
    uint32_t mediaType = 0;
    uint32_t mediaSubtype = 0;
    if (!param || spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video
        || mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
        return std::nullopt;
    spa_video_info_raw info {};
    if (spa_format_video_raw_parse(param, &info) < 0)
        return std::nullopt;
    PublishedFormat format;
    switch (info.format) {
    case SPA_VIDEO_FORMAT_BGRA:
        format.pixelFormat = media::kPixelFormatBGRA;
        break;
    case SPA_VIDEO_FORMAT_NV12:
        // Only an explicit full range gives 420f; a consumer that leaves the range unknown gets
        // 420v.
        format.pixelFormat = info.color_range == SPA_VIDEO_COLOR_RANGE_0_255 ? media::kPixelFormat420f
                                                                              : media::kPixelFormat420v;
        break;
    default:
        return std::nullopt;
    }
    format.width = info.size.width;
    format.height = info.size.height;
    format.rateNumerator = info.framerate.num;
    format.rateDenominator = info.framerate.denom;
    return format;
}

} // namespace camera::pipewire
