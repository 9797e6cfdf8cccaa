/*
 * Drives the V4L2 output side of one device with memory-mapped streaming buffers. configure() must
 * come first: it settles the format and maps the buffers. After that nextPicture() and
 * sendPicture() alternate, with drawing_ marking the buffer in the caller's hands between them.
 * The first sent picture starts the stream. The destructor does not release the kept format, so
 * releaseFormat() has to be called before the writer is destroyed if the device should drop it.
 */
#include "platform/camera/v4l2/LoopbackWriter.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace camera::v4l2 {

namespace {

std::string errnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

int ioctlRetrying(int fd, unsigned long request, void* argument)
{
    // A signal can interrupt a call with EINTR, which says nothing about the device, so the call
    // is simply made again.
    int result;
    do
        result = ::ioctl(fd, request, argument);
    while (result != 0 && errno == EINTR);
    return result;
}

// The device itself went away: its module was unloaded.
bool deviceGone()
{
    // Reads errno, so it has to run right after the failed call, before anything that may
    // overwrite it.
    return errno == ENODEV || errno == ENXIO;
}

// Two buffers: a reader always has the newest whole picture while the next is drawn.
constexpr uint32_t kBufferCount = 2;

} // namespace

std::unique_ptr<LoopbackWriter> LoopbackWriter::open(const std::string& path, std::string& error)
{
    // Opened without O_NONBLOCK, so taking a buffer back in nextPicture() may wait for the device.
    media::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) {
        error = errnoText(("cannot open " + path).c_str());
        return nullptr;
    }
    return std::unique_ptr<LoopbackWriter>(new LoopbackWriter(path, std::move(fd)));
}

LoopbackWriter::LoopbackWriter(std::string path, media::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

LoopbackWriter::~LoopbackWriter() = default;

std::optional<DeviceFormat> LoopbackWriter::configure(const DeviceFormat& wanted, std::string& error)
{
    v4l2_format format {};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = wanted.width;
    format.fmt.pix.height = wanted.height;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    format.fmt.pix.bytesperline = wanted.bytesPerLine;
    format.fmt.pix.sizeimage = wanted.sizeImage;
    format.fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
    if (ioctlRetrying(fd_.get(), VIDIOC_S_FMT, &format) != 0) {
        error = errnoText("the device refused the picture format");
        return std::nullopt;
    }
    // The device answers with the format it keeps, which readers may hold.
    if (ioctlRetrying(fd_.get(), VIDIOC_G_FMT, &format) != 0) {
        error = errnoText("the device does not tell its picture format");
        return std::nullopt;
    }
    const v4l2_pix_format& held = format.fmt.pix;
    if (held.pixelformat != V4L2_PIX_FMT_YUYV) {
        // A pixel format code holds its four characters lowest byte first; the fifth element ends
        // the string, so NV12 reads as "NV12".
        char fourcc[5] = {static_cast<char>(held.pixelformat), static_cast<char>(held.pixelformat >> 8),
                          static_cast<char>(held.pixelformat >> 16), static_cast<char>(held.pixelformat >> 24), 0};
        error = std::string("readers hold the device in the picture format ") + fourcc + ", not YUYV";
        return std::nullopt;
    }
    // A size other than the wanted one is accepted, and the caller must draw at the returned size.
    // If 1280x720 was asked and 640x480 is held, rows must be exactly 1280 bytes and the picture
    // size at least 614400; a larger size is only padding.
    auto actual = deviceFormatOfSize(held.width, held.height, wanted.rateNumerator, wanted.rateDenominator);
    if (!actual || held.bytesperline != actual->bytesPerLine || held.sizeimage < actual->sizeImage) {
        error = "the device holds a picture layout this program does not write (" + std::to_string(held.width) + "x"
            + std::to_string(held.height) + ", " + std::to_string(held.bytesperline) + " bytes a row)";
        return std::nullopt;
    }

    v4l2_streamparm rate {};
    rate.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    // V4L2 takes the time per frame, the inverse of the rate: 30/1 frames a second becomes 1/30 of
    // a second.
    rate.parm.output.timeperframe.numerator = actual->rateDenominator;
    rate.parm.output.timeperframe.denominator = actual->rateNumerator;
    // Readers learn the rate from it; a device that does not take it still shows pictures.
    ioctlRetrying(fd_.get(), VIDIOC_S_PARM, &rate);

    // Done before the buffers are mapped, so releaseFormat() undoes it even when mapping fails.
    setControl("keep_format", 1);
    keepsFormat_ = true;
    // mapBuffers() compares the buffer lengths with this, so it must be set first.
    pictureSize_ = actual->sizeImage;
    if (!mapBuffers(error))
        return std::nullopt;
    return actual;
}

bool LoopbackWriter::mapBuffers(std::string& error)
{
    v4l2_requestbuffers request {};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    request.memory = V4L2_MEMORY_MMAP;
    // The driver may change the count, so the loop below goes by what was granted and not by
    // kBufferCount.
    if (ioctlRetrying(fd_.get(), VIDIOC_REQBUFS, &request) != 0 || request.count == 0) {
        error = request.count == 0 ? "the device gives no buffers" : errnoText("the device gives no buffers");
        return false;
    }
    for (uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer {};
        buffer.index = index;
        buffer.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (ioctlRetrying(fd_.get(), VIDIOC_QUERYBUF, &buffer) != 0) {
            error = errnoText("the device does not describe its buffers");
            return false;
        }
        if (buffer.length < pictureSize_) {
            error = "the device's buffers are smaller than a picture";
            return false;
        }
        // MAP_SHARED makes the drawing land in the device's own memory; a private mapping would
        // keep it in this process.
        void* data = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), buffer.m.offset);
        if (data == MAP_FAILED) {
            error = errnoText("the device's buffers cannot be mapped");
            return false;
        }
        // The entry now owns the mapping. If a later buffer fails, those already mapped stay here
        // until the writer is destroyed.
        buffers_.emplace_back(static_cast<uint8_t*>(data), buffer.length);
    }
    return true;
}

// Emptying the source keeps its destructor from unmapping memory the new object now owns, as
// happens when the vector grows.
LoopbackWriter::Mapping::Mapping(Mapping&& other) noexcept
    : data(std::exchange(other.data, nullptr)), length(std::exchange(other.length, 0))
{
}

LoopbackWriter::Mapping::~Mapping()
{
    if (data)
        ::munmap(data, length);
}

void LoopbackWriter::releaseFormat()
{
    if (keepsFormat_)
        setControl("keep_format", 0);
    keepsFormat_ = false;
}

uint8_t* LoopbackWriter::nextPicture(bool& gone, std::string& error)
{
    gone = false;
    // Asking again before sending gives the same buffer, so a repeated call uses up none.
    if (drawing_)
        return buffers_[*drawing_].data;
    if (buffers_.empty()) {
        error = "the device is not configured";
        return nullptr;
    }
    // With two buffers, the first two pictures take indexes 0 and 1. From the third on, a buffer
    // has to come back from the device, which needs the stream that sendPicture() started.
    if (neverQueued_ < buffers_.size()) {
        drawing_ = neverQueued_++;
        return buffers_[*drawing_].data;
    }
    v4l2_buffer buffer {};
    buffer.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (ioctlRetrying(fd_.get(), VIDIOC_DQBUF, &buffer) != 0 || buffer.index >= buffers_.size()) {
        gone = deviceGone();
        error = errnoText("the device gives no buffer back");
        return nullptr;
    }
    drawing_ = buffer.index;
    return buffers_[*drawing_].data;
}

bool LoopbackWriter::sendPicture(bool& gone, std::string& error)
{
    gone = false;
    if (!drawing_) {
        error = "no picture was drawn";
        return false;
    }
    v4l2_buffer buffer {};
    buffer.index = *drawing_;
    buffer.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.bytesused = pictureSize_;
    buffer.field = V4L2_FIELD_NONE;
    // On refusal drawing_ stays set, so the same picture can be sent again.
    if (ioctlRetrying(fd_.get(), VIDIOC_QBUF, &buffer) != 0) {
        gone = deviceGone();
        error = errnoText("the device refused a picture");
        return false;
    }
    // The device holds the buffer from here on, even if starting the stream fails below. A later
    // sendPicture() then tries the start again.
    drawing_.reset();
    if (!streaming_) {
        int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        if (ioctlRetrying(fd_.get(), VIDIOC_STREAMON, &type) != 0) {
            gone = deviceGone();
            error = errnoText("the device does not start streaming");
            return false;
        }
        streaming_ = true;
    }
    return true;
}

void LoopbackWriter::setControl(const char* name, int32_t value)
{
    // The module's own controls are found by name: their numbers differ between its versions.
    v4l2_query_ext_ctrl query {};
    // The flag asks for the next control above the given number; starting from 0 gives the first.
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (ioctlRetrying(fd_.get(), VIDIOC_QUERY_EXT_CTRL, &query) == 0) {
        if (std::strncmp(query.name, name, sizeof query.name) == 0) {
            v4l2_control control {query.id, value};
            ioctlRetrying(fd_.get(), VIDIOC_S_CTRL, &control);
            return;
        }
        // The query replaced id with the number of the control it found. Without the flag the next
        // call would ask for that same control and the loop would not end. Past the last control
        // the query fails, and a name not found changes nothing.
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
}

} // namespace camera::v4l2
