#pragma once

#include "platform/image/Plane.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdint>
#include <vector>

namespace platform {

// A BGRA picture encoded by TurboJPEG itself, with any of its subsamplings
// (TJSAMP_*), including 4:4:0 and 4:1:1, which JpegEncoder does not offer.
inline std::vector<std::uint8_t> libraryJpeg(ConstPlane bgra, int subsampling, int quality = 92)
{
    tjhandle handle = tjInitCompress();
    unsigned char *output = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(handle, bgra.data, bgra.width, static_cast<int>(bgra.bytesPerRow), bgra.height, TJPF_BGRA,
                          &output, &size, subsampling, quality, 0),
              0);
    std::vector<std::uint8_t> jpeg(output, output + size);
    tjFree(output);
    tjDestroy(handle);
    return jpeg;
}

} // namespace platform
