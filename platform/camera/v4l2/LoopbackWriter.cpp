#include "platform/camera/v4l2/LoopbackWriter.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace camera::v4l2 {

namespace {

std::string errnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

int ioctlRetrying(int fd, unsigned long request, void* argument)
{
    int result;
    do
        result = ::ioctl(fd, request, argument);
    while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

std::unique_ptr<LoopbackWriter> LoopbackWriter::open(const std::string& path, std::string& error)
{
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
        char fourcc[5] = {static_cast<char>(held.pixelformat), static_cast<char>(held.pixelformat >> 8),
                          static_cast<char>(held.pixelformat >> 16), static_cast<char>(held.pixelformat >> 24), 0};
        error = std::string("readers hold the device in the picture format ") + fourcc + ", not YUYV";
        return std::nullopt;
    }
    auto actual = deviceFormatOfSize(held.width, held.height, wanted.rateNumerator, wanted.rateDenominator);
    if (!actual || held.bytesperline != actual->bytesPerLine || held.sizeimage < actual->sizeImage) {
        error = "the device holds a picture layout this program does not write (" + std::to_string(held.width) + "x"
            + std::to_string(held.height) + ", " + std::to_string(held.bytesperline) + " bytes a row)";
        return std::nullopt;
    }

    v4l2_streamparm rate {};
    rate.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    rate.parm.output.timeperframe.numerator = actual->rateDenominator;
    rate.parm.output.timeperframe.denominator = actual->rateNumerator;
    // Readers learn the rate from it; a device that does not take it still shows pictures.
    ioctlRetrying(fd_.get(), VIDIOC_S_PARM, &rate);

    setControl("keep_format", 1);
    keepsFormat_ = true;
    return actual;
}

void LoopbackWriter::releaseFormat()
{
    if (keepsFormat_)
        setControl("keep_format", 0);
    keepsFormat_ = false;
}

bool LoopbackWriter::write(const uint8_t* picture, size_t size, bool& gone, std::string& error)
{
    gone = false;
    ssize_t written;
    do
        written = ::write(fd_.get(), picture, size);
    while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(size))
        return true;
    if (written >= 0) {
        error = "the device took " + std::to_string(written) + " of " + std::to_string(size) + " bytes";
        return false;
    }
    gone = errno == ENODEV || errno == ENXIO || errno == EIO;
    error = errnoText("writing a picture failed");
    return false;
}

void LoopbackWriter::setControl(const char* name, int32_t value)
{
    // The module's own controls are found by name: their numbers differ between its versions.
    v4l2_query_ext_ctrl query {};
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (ioctlRetrying(fd_.get(), VIDIOC_QUERY_EXT_CTRL, &query) == 0) {
        if (std::strncmp(query.name, name, sizeof query.name) == 0) {
            v4l2_control control {query.id, value};
            ioctlRetrying(fd_.get(), VIDIOC_S_CTRL, &control);
            return;
        }
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
}

} // namespace camera::v4l2
