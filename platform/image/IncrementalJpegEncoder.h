#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/image/BgraImage.h"
#include "platform/image/ImageResult.h"
#include "platform/image/Plane.h"

namespace platform {

// Encodes a stream of BGRA pictures as baseline JPEG, 4:2:0, for readers
// that decode each picture whole. Every row of 16 x 16 blocks stands behind a
// restart marker, so its coded bytes do not depend on the rows before it: a
// row whose pixels equal the previous picture's keeps its bytes, and only the
// rows that changed are coded again. A page that changes in places costs only
// those places; a picture that changed in most rows is coded in one pass.
// The result decodes to exactly the pixels that JpegEncoder gives for the
// same picture and quality.
//
// Bound to the thread that uses it.
class IncrementalJpegEncoder {
public:
    IncrementalJpegEncoder();
    ~IncrementalJpegEncoder();
    IncrementalJpegEncoder(const IncrementalJpegEncoder &) = delete;
    IncrementalJpegEncoder &operator=(const IncrementalJpegEncoder &) = delete;

    // quality is 1...100; the alpha channel is ignored. The picture is kept,
    // unchanged, to compare the next one with. A failure forgets it, so the
    // next picture is coded whole.
    ImageResult<std::vector<std::uint8_t>> encode(std::shared_ptr<const BgraImage> picture, int quality);

    // Rows of blocks coded by the last successful encode.
    int lastCodedBands() const { return lastCodedBands_; }

    // Lets go of the previous picture and every buffer sized for it, for a
    // stream that has ended; the next picture is coded whole.
    void release();

private:
    struct Library;

    bool bandIsUnchanged(const BgraImage &picture, std::size_t band) const;
    // Each empty on success, else why not.
    std::string codeWhole(const BgraImage &picture, int quality);
    std::string codeBand(const BgraImage &picture, std::size_t band);
    std::vector<std::uint8_t> assemble() const;
    void forget();

    std::unique_ptr<Library> library_;
    // The library's output, large enough for the whole picture at its worst.
    std::vector<unsigned char> scratch_;
    // Everything before the first band's coded bytes: the tables, the frame
    // header at the whole picture's height, the restart interval and the scan header.
    std::vector<std::uint8_t> header_;
    std::vector<std::vector<std::uint8_t>> bands_;
    std::shared_ptr<const BgraImage> previous_;
    int quality_ = 0;
    int lastCodedBands_ = 0;
};

} // namespace platform
