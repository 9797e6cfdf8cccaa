#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "CameraFormat.h"
#include "TirneloCoreExport.h"

namespace tirnelo {

// The ordered, never empty list of formats the camera offers; a format's
// position is the index camera clients select it by.
class TIRNELO_CORE_EXPORT FormatCatalog {
public:
    // An empty list is a programming error: the process stops with a message.
    explicit FormatCatalog(std::vector<CameraFormat> formats);

    // Copy-only, so that a moved-from catalog can never be left empty.
    FormatCatalog(const FormatCatalog &) = default;
    FormatCatalog &operator=(const FormatCatalog &) = default;

    // 1280x720 and 1920x1080, each in BGRA then NV12, all at 30 fps.
    static const FormatCatalog &standard();

    const std::vector<CameraFormat> &formats() const { return formats_; }
    const CameraFormat &defaultFormat() const { return formats_.front(); }

    std::optional<CameraFormat> formatAt(int64_t index) const;
    std::optional<int64_t> firstIndexOf(const CameraFormat &format) const;

    // Makes an index received from outside safe: itself when in range, else 0.
    int64_t resolvedIndex(int64_t index) const;

    friend bool operator==(const FormatCatalog &, const FormatCatalog &) = default;

private:
    std::vector<CameraFormat> formats_;
};

} // namespace tirnelo
