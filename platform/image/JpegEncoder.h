#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/image/ImageResult.h"
#include "platform/image/Plane.h"

namespace platform {

enum class JpegSubsampling { s444, s422, s420, grey };

// The JPEG quality (1...100) for a bitmap encoder's compression factor
// (0.0...1.0, higher is better): 0.82 gives 82.
int jpegQualityForCompressionFactor(double compressionFactor);

// Encodes BGRA pictures with libjpeg-turbo. One encoder per thread; it keeps
// its library handle between pictures.
class JpegEncoder {
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder &) = delete;
    JpegEncoder &operator=(const JpegEncoder &) = delete;

    // quality is 1...100; the alpha channel is ignored.
    ImageResult<std::vector<std::uint8_t>> encode(ConstPlane bgra, int quality,
                                                  JpegSubsampling subsampling = JpegSubsampling::s420);

private:
    struct HandleDeleter {
        void operator()(void *handle) const;
    };

    std::unique_ptr<void, HandleDeleter> handle_;
};

} // namespace platform
