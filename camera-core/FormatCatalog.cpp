/*
 * Holds an ordered format list and answers index lookups, with out-of-range indexes giving an
 * empty result. The constructor rules out an empty list, which defaultFormat and the fallback to
 * index 0 rely on.
 */
#include "FormatCatalog.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tirnelo {

FormatCatalog::FormatCatalog(std::vector<CameraFormat> formats) : formats_(std::move(formats))
{
    if (formats_.empty()) {
        std::fputs("FormatCatalog: a catalog needs at least one format\n", stderr);
        std::abort();
    }
}

const FormatCatalog &FormatCatalog::standard()
{
    using Pixel = CameraFormat::PixelFormat;
    // Built on the first call and shared by all later ones.
    static const FormatCatalog catalog({
        CameraFormat(1280, 720, Pixel::bgra, 30),
        CameraFormat(1280, 720, Pixel::nv12, 30),
        CameraFormat(1920, 1080, Pixel::bgra, 30),
        CameraFormat(1920, 1080, Pixel::nv12, 30),
    });
    return catalog;
}

std::optional<CameraFormat> FormatCatalog::formatAt(int64_t index) const
{
    if (index < 0 || static_cast<uint64_t>(index) >= formats_.size())
        return std::nullopt;
    return formats_[static_cast<size_t>(index)];
}

std::optional<int64_t> FormatCatalog::firstIndexOf(const CameraFormat &format) const
{
    // With duplicates, the lowest index wins.
    for (size_t i = 0; i < formats_.size(); ++i) {
        if (formats_[i] == format)
            return static_cast<int64_t>(i);
    }
    return std::nullopt;
}

int64_t FormatCatalog::resolvedIndex(int64_t index) const
{
    // With four formats, 3 stays 3, while 4 and -1 become 0.
    return formatAt(index) ? index : 0;
}

} // namespace tirnelo
