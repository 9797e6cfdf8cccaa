/*
 * Works out the picture layout and frame rate to ask of a device. A camera's format enters through
 * deviceFormatFor(), which evens the width and leaves limits, byte counts and the default rate to
 * deviceFormatOfSize(), so both entries give results under the same rules.
 */
#include "platform/camera/v4l2/DeviceFormat.h"

namespace camera::v4l2 {

std::optional<DeviceFormat> deviceFormatOfSize(uint32_t width, uint32_t height, uint32_t rateNumerator,
                                               uint32_t rateDenominator)
{
    if (width == 0 || height == 0 || width > kMaxDeviceSide || height > kMaxDeviceSide || width % 2 != 0)
        return std::nullopt;
    DeviceFormat format;
    format.width = width;
    format.height = height;
    // Two bytes a pixel: 1280x720 gives 2560 bytes a row and 1843200 a picture. At 8192x8192 the
    // picture is 134217728 bytes, so 32 bits suffice.
    format.bytesPerLine = width * 2;
    format.sizeImage = format.bytesPerLine * height;
    if (rateNumerator == 0 || rateDenominator == 0) {
        rateNumerator = kDefaultFramesPerSecond;
        rateDenominator = 1;
    }
    format.rateNumerator = rateNumerator;
    format.rateDenominator = rateDenominator;
    return format;
}

std::optional<DeviceFormat> deviceFormatFor(const feed::SourceFormat& source)
{
    if (source.width == 0 || source.width > kMaxDeviceSide)
        return std::nullopt;
    // 641 becomes 642; 8191 becomes 8192, still allowed.
    return deviceFormatOfSize(source.width + source.width % 2, source.height, source.rateNumerator,
                              source.rateDenominator);
}

std::string describe(const DeviceFormat& format)
{
    std::string text = std::to_string(format.width) + "x" + std::to_string(format.height) + " YUYV at ";
    if (format.rateDenominator == 1)
        return text + std::to_string(format.rateNumerator) + " fps";
    return text + std::to_string(format.rateNumerator) + "/" + std::to_string(format.rateDenominator) + " fps";
}

} // namespace camera::v4l2
