#include "platform/image/IncrementalJpegEncoder.h"

// jpeglib.h needs the standard types declared first.
#include <cstdio>
#include <jpeglib.h>
#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

namespace platform {

namespace {

// libjpeg's own bound on either side.
constexpr int kMaxJpegSide = 65500;
// With 4:2:0 colour a block row (an MCU row) is 16 pixel rows tall and each MCU 16 pixels wide.
constexpr int kBandRows = 16;

constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kFirstRestart = 0xD0;
constexpr std::uint8_t kLastRestart = 0xD7;

// Where the coded bytes of a JPEG of one scan begin and end: after its scan header, before its end marker.
struct ScanBytes {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The library's own output, still read with care: every length stays within the bytes.
std::optional<ScanBytes> scanOf(const unsigned char *jpeg, std::size_t size)
{
    if (size < 4 || jpeg[0] != kMarker || jpeg[1] != kStartOfImage || jpeg[size - 2] != kMarker
        || jpeg[size - 1] != kEndOfImage)
        return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= size - 2) {
        if (jpeg[at] != kMarker)
            return std::nullopt;
        const std::size_t length = static_cast<std::size_t>(jpeg[at + 2] << 8 | jpeg[at + 3]);
        if (length < 2 || at + 2 + length > size - 2)
            return std::nullopt;
        if (jpeg[at + 1] == kStartOfScan)
            return ScanBytes{at + 2 + length, size - 2};
        at += 2 + length;
    }
    return std::nullopt;
}

} // namespace

// libjpeg reports errors by calling a function that must not return; it jumps back to compress().
struct IncrementalJpegEncoder::Library {
    struct Errors {
        jpeg_error_mgr manager;
        std::jmp_buf jump;
        char message[JMSG_LENGTH_MAX];
    };

    jpeg_compress_struct compress {};
    Errors errors {};
    bool created = false;

    Library()
    {
        compress.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = [](j_common_ptr info) {
            auto *errors = reinterpret_cast<Errors *>(info->err);
            (*info->err->format_message)(info, errors->message);
            std::longjmp(errors->jump, 1);
        };
        errors.manager.output_message = [](j_common_ptr) {};
        if (setjmp(errors.jump))
            return;
        jpeg_create_compress(&compress);
        created = true;
    }

    ~Library()
    {
        if (created)
            jpeg_destroy_compress(&compress);
    }

    // Codes rows top...top+rows of the picture as a JPEG of its own into output (whose capacity is
    // at least the library's worst case), with a restart marker after every block row when asked.
    // The settings are those of JpegEncoder at 4:2:0, so that both code the same blocks alike.
    // Nothing in here has a destructor: an error jumps back over it.
    bool code(ConstPlane bgra, int top, int rows, int quality, bool restartEveryRow, unsigned char *output,
              unsigned long &size)
    {
        if (!created)
            return false;
        // Members rather than locals: their values are certain after a jump.
        destination = output;
        destinationSize = size;
        if (setjmp(errors.jump)) {
            jpeg_abort_compress(&compress);
            releaseGrownDestination(output);
            return false;
        }
        compress.image_width = static_cast<JDIMENSION>(bgra.width);
        compress.image_height = static_cast<JDIMENSION>(rows);
        compress.input_components = kBgraBytesPerPixel;
        compress.in_color_space = JCS_EXT_BGRA;
        jpeg_set_defaults(&compress);
        jpeg_set_colorspace(&compress, JCS_YCbCr);
        jpeg_set_quality(&compress, quality, TRUE);
        compress.comp_info[0].h_samp_factor = 2;
        compress.comp_info[0].v_samp_factor = 2;
        // As TurboJPEG chooses: the fast transform below quality 96.
        compress.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
        compress.restart_in_rows = restartEveryRow ? 1 : 0;
        jpeg_mem_dest(&compress, &destination, &destinationSize);
        jpeg_start_compress(&compress, TRUE);
        JSAMPROW rowPointers[kBandRows];
        while (compress.next_scanline < compress.image_height) {
            const int first = top + static_cast<int>(compress.next_scanline);
            const int count = std::min<int>(kBandRows, rows - static_cast<int>(compress.next_scanline));
            for (int row = 0; row < count; ++row)
                rowPointers[row] = const_cast<JSAMPROW>(bgra.row(first + row));
            jpeg_write_scanlines(&compress, rowPointers, static_cast<JDIMENSION>(count));
        }
        jpeg_finish_compress(&compress);
        // The library grows the buffer past the worst case only if that was wrong; then keep nothing.
        if (releaseGrownDestination(output)) {
            std::strncpy(errors.message, "the coded picture outgrew its buffer", sizeof errors.message - 1);
            return false;
        }
        size = destinationSize;
        return true;
    }

    bool releaseGrownDestination(unsigned char *output)
    {
        if (destination == output || !destination)
            return false;
        std::free(destination);
        destination = nullptr;
        return true;
    }

    unsigned char *destination = nullptr;
    unsigned long destinationSize = 0;
};

IncrementalJpegEncoder::IncrementalJpegEncoder()
    : library_(std::make_unique<Library>())
{
}

IncrementalJpegEncoder::~IncrementalJpegEncoder() = default;

ImageResult<std::vector<std::uint8_t>> IncrementalJpegEncoder::encode(std::shared_ptr<const BgraImage> picture,
                                                                      int quality)
{
    using Result = ImageResult<std::vector<std::uint8_t>>;
    if (!library_->created)
        return Result::failure("JPEG encoder could not be created");
    if (!picture || picture->empty() || picture->width() > kMaxJpegSide || picture->height() > kMaxJpegSide)
        return Result::failure("picture cannot be encoded as JPEG: no pixels or an unusable size");
    if (quality < 1 || quality > 100)
        return Result::failure("JPEG quality must be 1...100, not " + std::to_string(quality));

    try {
        const bool continuing = previous_ && previous_->width() == picture->width()
            && previous_->height() == picture->height() && quality_ == quality;
        std::vector<std::size_t> changed;
        if (continuing) {
            for (std::size_t band = 0; band < bands_.size(); ++band)
                if (!bandIsUnchanged(*picture, band))
                    changed.push_back(band);
        }
        // Coding bands one by one costs a little more per band than one pass over the picture.
        std::string error;
        if (!continuing || changed.size() * 2 > bands_.size()) {
            error = codeWhole(*picture, quality);
            lastCodedBands_ = static_cast<int>(bands_.size());
        } else {
            for (std::size_t band : changed)
                if (!(error = codeBand(*picture, band)).empty())
                    break;
            lastCodedBands_ = static_cast<int>(changed.size());
        }
        if (!error.empty()) {
            forget();
            return Result::failure("JPEG encoding failed: " + error);
        }
        previous_ = std::move(picture);
        quality_ = quality;
        return Result::success(assemble());
    } catch (const std::bad_alloc &) {
        forget();
        return Result::failure("JPEG encoding failed: out of memory");
    }
}

bool IncrementalJpegEncoder::bandIsUnchanged(const BgraImage &picture, std::size_t band) const
{
    const ConstPlane now = picture.plane();
    const ConstPlane before = previous_->plane();
    const std::size_t rowBytes = static_cast<std::size_t>(now.bytesPerRow);
    const int top = static_cast<int>(band) * kBandRows;
    for (int y = top; y < std::min(top + kBandRows, now.height); ++y)
        if (std::memcmp(now.row(y), before.row(y), rowBytes) != 0)
            return false;
    return true;
}

// The whole picture in one pass, with a restart marker after every block row; the coded bytes
// between the markers are the bands.
std::string IncrementalJpegEncoder::codeWhole(const BgraImage &picture, int quality)
{
    // Until this coding succeeds, what the previous one left says nothing.
    previous_.reset();
    const ConstPlane bgra = picture.plane();
    const unsigned long capacity = tjBufSize(bgra.width, bgra.height, TJSAMP_420);
    if (capacity == static_cast<unsigned long>(-1))
        return "the picture is too large";
    scratch_.resize(capacity);
    unsigned long size = capacity;
    if (!library_->code(bgra, 0, bgra.height, quality, true, scratch_.data(), size))
        return library_->errors.message;
    const std::optional<ScanBytes> scan = scanOf(scratch_.data(), size);
    if (!scan)
        return "the library's JPEG has an unexpected layout";

    const std::size_t bandCount = static_cast<std::size_t>((bgra.height + kBandRows - 1) / kBandRows);
    bands_.resize(bandCount);
    const unsigned char *coded = scratch_.data();
    std::size_t bandStart = scan->start;
    std::size_t band = 0;
    for (std::size_t at = scan->start; at < scan->end;) {
        const void *found = std::memchr(coded + at, kMarker, scan->end - at);
        if (!found)
            break;
        at = static_cast<std::size_t>(static_cast<const unsigned char *>(found) - coded);
        if (at + 1 >= scan->end)
            return "the library's JPEG ends inside a marker";
        const std::uint8_t next = coded[at + 1];
        if (next == 0x00) { // a coded 0xFF byte, stuffed
            at += 2;
            continue;
        }
        if (next < kFirstRestart || next > kLastRestart || next != kFirstRestart + band % 8 || band + 1 >= bandCount)
            return "the library's JPEG has an unexpected marker in its coded bytes";
        bands_[band++].assign(coded + bandStart, coded + at);
        at += 2;
        bandStart = at;
    }
    if (band + 1 != bandCount)
        return "the library's JPEG has fewer restart markers than block rows";
    bands_[band].assign(coded + bandStart, coded + scan->end);
    header_.assign(coded, coded + scan->start);
    return {};
}

// One band as a picture of its own. Its coded bytes are those the band has in the whole picture
// behind a restart marker: blocks never reach across a band, 4:2:0 colour is averaged within the
// band's rows, and a restart begins the colour differences from zero as a new picture does. A
// band at the bottom is padded as the whole picture's would be.
std::string IncrementalJpegEncoder::codeBand(const BgraImage &picture, std::size_t band)
{
    const int top = static_cast<int>(band) * kBandRows;
    const int rows = std::min(kBandRows, picture.height() - top);
    unsigned long size = scratch_.size();
    if (!library_->code(picture.plane(), top, rows, quality_, false, scratch_.data(), size))
        return library_->errors.message;
    const std::optional<ScanBytes> scan = scanOf(scratch_.data(), size);
    if (!scan)
        return "the library's JPEG of a band has an unexpected layout";
    bands_[band].assign(scratch_.data() + scan->start, scratch_.data() + scan->end);
    return {};
}

std::vector<std::uint8_t> IncrementalJpegEncoder::assemble() const
{
    std::size_t size = header_.size() + 2 * bands_.size();
    for (const std::vector<std::uint8_t> &band : bands_)
        size += band.size();
    std::vector<std::uint8_t> jpeg;
    jpeg.reserve(size);
    jpeg.insert(jpeg.end(), header_.begin(), header_.end());
    for (std::size_t band = 0; band < bands_.size(); ++band) {
        jpeg.insert(jpeg.end(), bands_[band].begin(), bands_[band].end());
        if (band + 1 < bands_.size())
            jpeg.insert(jpeg.end(), {kMarker, static_cast<std::uint8_t>(kFirstRestart + band % 8)});
    }
    jpeg.insert(jpeg.end(), {kMarker, kEndOfImage});
    return jpeg;
}

void IncrementalJpegEncoder::release()
{
    forget();
    std::vector<unsigned char>().swap(scratch_);
    std::vector<std::uint8_t>().swap(header_);
    std::vector<std::vector<std::uint8_t>>().swap(bands_);
}

void IncrementalJpegEncoder::forget()
{
    header_.clear();
    bands_.clear();
    previous_.reset();
    quality_ = 0;
    lastCodedBands_ = 0;
}

} // namespace platform
