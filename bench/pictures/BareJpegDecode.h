#pragma once

// The floor of every JPEG step: libjpeg-turbo decoding the whole file and
// nothing else, to YUV planes (what a path that scales planes starts from)
// and to BGRA (what a path that scales pixels starts from).

#include <turbojpeg.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace bench {

class BareJpegDecode {
public:
    BareJpegDecode() : handle_(tjInitDecompress()) {}
    ~BareJpegDecode() { tjDestroy(handle_); }
    BareJpegDecode(const BareJpegDecode &) = delete;
    BareJpegDecode &operator=(const BareJpegDecode &) = delete;

    static std::vector<unsigned char> readFile(const std::filesystem::path &path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    bool toYuvPlanes(const std::vector<unsigned char> &jpeg)
    {
        int width = 0, height = 0, subsampling = 0, colourspace = 0;
        if (tjDecompressHeader3(handle_, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colourspace) != 0)
            return false;
        pixels_.resize(tjBufSizeYUV2(width, 1, height, subsampling));
        return tjDecompressToYUV2(handle_, jpeg.data(), jpeg.size(), pixels_.data(), width, 1, height, 0) == 0;
    }

    bool toBgra(const std::vector<unsigned char> &jpeg)
    {
        int width = 0, height = 0, subsampling = 0, colourspace = 0;
        if (tjDecompressHeader3(handle_, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colourspace) != 0)
            return false;
        pixels_.resize(static_cast<std::size_t>(width) * height * 4);
        return tjDecompress2(handle_, jpeg.data(), jpeg.size(), pixels_.data(), width, width * 4, height, TJPF_BGRA, 0)
            == 0;
    }

private:
    tjhandle handle_;
    std::vector<unsigned char> pixels_;
};

} // namespace bench
