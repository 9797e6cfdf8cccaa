// Feeds arbitrary bytes to the JPEG paths that frames from outside take: the
// header check and decode at a reduction, the camera's stretch over a whole
// frame and the sink's fit with black bars. The decoder and renderers live
// across inputs, as they do across frames, so a failed picture must not spoil
// the next one.
//
// The last three bytes also choose the reduction and the destination sizes.
// A decoder reads nothing after the end-of-picture marker, so a seed stays the
// same picture while its tail varies.
#include "platform/image/JpegDecoder.h"
#include "platform/image/JpegRenderer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace {

using platform::JpegScale;
using platform::Plane;

constexpr JpegScale kScales[] = { JpegScale::full, JpegScale::half, JpegScale::quarter, JpegScale::eighth };

// Every pixel a successful draw or decode leaves is opaque: the picture's own
// pixels and the bars alike. A zero alpha is a pixel nobody wrote.
bool allOpaque(const Plane &plane)
{
    for (int y = 0; y < plane.height; ++y) {
        const std::uint8_t *row = plane.row(y);
        for (int x = 0; x < plane.width; ++x) {
            if (row[x * 4 + 3] != 0xff)
                return false;
        }
    }
    return true;
}

// A destination of width x height with a row gap, cleared to zero.
struct Destination {
    Destination(int width, int height)
        : bytesPerRow((width + 3) * 4), pixels(static_cast<std::size_t>(bytesPerRow) * height, 0)
        , plane { pixels.data(), bytesPerRow, width, height }
    {
    }

    std::ptrdiff_t bytesPerRow;
    std::vector<std::uint8_t> pixels;
    Plane plane;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static platform::JpegDecoder decoder;
    static platform::JpegRenderer cameraRenderer;
    static platform::JpegRenderer sinkRenderer;

    const std::span<const std::uint8_t> jpeg(data, size);
    const std::uint8_t tail[3] = { size > 2 ? data[size - 3] : std::uint8_t(0),
                                   size > 1 ? data[size - 2] : std::uint8_t(0),
                                   size > 0 ? data[size - 1] : std::uint8_t(0) };

    const auto header = decoder.readHeader(jpeg);
    const JpegScale scale = kScales[tail[0] % 4];
    if (auto image = decoder.decode(jpeg, scale); image.ok()) {
        if (!header.ok() || image->width() != header->scaledWidth(scale)
            || image->height() != header->scaledHeight(scale) || !allOpaque(image->plane()))
            std::abort();
    }

    Destination frame(1 + tail[1] % 128, 1 + tail[2] % 128);
    if (cameraRenderer.drawStretched(jpeg, frame.plane).ok() && !allOpaque(frame.plane))
        std::abort();

    Destination buffer(1 + tail[2], 1 + tail[1]);
    if (sinkRenderer.drawFitted(jpeg, buffer.plane).ok() && !allOpaque(buffer.plane))
        std::abort();
    return 0;
}
