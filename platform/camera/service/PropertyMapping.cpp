/*
 * Translates between the property addresses and raw bytes that hardware clients use and the keys
 * and typed values used on the service side. mapAddress turns an address into a key, the object
 * that holds it and a value layout; that layout then steers valueToBytes for reads and
 * bytesToValue for writes. The list helpers pack formats and object ids into flat arrays. The
 * functions keep no state, and numbers are copied in the machine's own byte order.
 */
#include "platform/camera/service/PropertyMapping.h"

#include "platform/camera/client/HardwareObjects.h"

#include <cstring>
#include <limits>

namespace camera::service {

namespace hw = camera::hardware;
using protocol::ObjectKind;

namespace {

// Copies the object representation as it lies in memory, so T must be trivially copyable and its
// layout must be the one the reader expects.
template <typename T>
std::vector<uint8_t> rawBytes(const T& value)
{
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

hw::TimeRecord timeRecord(const media::Time& time)
{
    return {time.value, time.timescale, time.valid ? 1u : 0u};
}

} // namespace

// Selectors with a fixed meaning are recognised only at global scope and main element, and only on
// the object kind they belong to. Anything else on a device or stream falls through to a custom
// key built from the whole address, so kPropertyModel asked of a stream becomes a custom property.
// Other object kinds give no mapping. The last flag is true exactly for the layouts that
// bytesToValue can decode.
std::optional<MappedProperty> mapAddress(ObjectKind object, uint32_t selector, uint32_t scope, uint32_t element)
{
    bool global = scope == hw::kScopeGlobal && element == hw::kElementMain;
    if (global && object == ObjectKind::device) {
        switch (selector) {
        case hw::kPropertyManufacturer:
            // Asked of the device but held by the provider, so the lookup must use the object kind
            // in the result, not the one passed in.
            return MappedProperty{PropertyKeys::providerManufacturer, ObjectKind::provider, ValueLayout::text, false};
        case hw::kPropertyTransportType:
            return MappedProperty{PropertyKeys::deviceTransportType, ObjectKind::device, ValueLayout::uint32, false};
        case hw::kPropertyModel:
            return MappedProperty{PropertyKeys::deviceModel, ObjectKind::device, ValueLayout::text, false};
        }
    }
    if (global && object == ObjectKind::stream) {
        switch (selector) {
        case hw::kPropertyActiveFormatIndex:
            return MappedProperty{PropertyKeys::streamActiveFormatIndex, ObjectKind::stream, ValueLayout::int32, true};
        case hw::kPropertyFrameDuration:
            return MappedProperty{PropertyKeys::streamFrameDuration, ObjectKind::stream, ValueLayout::time, true};
        case hw::kPropertySinkBufferQueueSize:
            return MappedProperty{PropertyKeys::streamSinkBufferQueueSize, ObjectKind::stream, ValueLayout::uint32,
                                  false};
        case hw::kPropertySinkBuffersRequiredForStartup:
            return MappedProperty{PropertyKeys::streamSinkBuffersRequiredForStartup, ObjectKind::stream,
                                  ValueLayout::uint32, false};
        }
    }
    if (object != ObjectKind::device && object != ObjectKind::stream)
        return std::nullopt;
    return MappedProperty{customPropertyKey(selector, scope, element), object, ValueLayout::custom, true};
}

// Encodes a value for a client. A value of the wrong type or out of range yields unspecified and
// leaves bytes untouched, since they are assigned only on success.
Status valueToBytes(const PropertyValue& value, ValueLayout layout, std::vector<uint8_t>& bytes)
{
    auto number = numberValue(value);
    switch (layout) {
    case ValueLayout::int32:
        if (!number || *number < std::numeric_limits<int32_t>::min() || *number > std::numeric_limits<int32_t>::max())
            return Status::unspecified;
        bytes = rawBytes(static_cast<int32_t>(*number));
        return Status::noError;
    case ValueLayout::uint32:
        if (!number || *number < 0 || *number > std::numeric_limits<uint32_t>::max())
            return Status::unspecified;
        bytes = rawBytes(static_cast<uint32_t>(*number));
        return Status::noError;
    case ValueLayout::text:
        if (const auto* text = std::get_if<std::string>(&value)) {
            bytes = textBytes(*text);
            return Status::noError;
        }
        return Status::unspecified;
    case ValueLayout::time:
        if (const auto* time = std::get_if<media::Time>(&value)) {
            bytes = rawBytes(timeRecord(*time));
            return Status::noError;
        }
        return Status::unspecified;
    case ValueLayout::custom:
        // A custom value has no declared layout, so its own type picks one, numbers first.
        // Integers always take four signed bytes: if numberValue yields 3000000000, the int32
        // range check refuses it instead of widening or wrapping it.
        if (number)
            return valueToBytes(value, ValueLayout::int32, bytes);
        if (const auto* real = std::get_if<double>(&value)) {
            bytes = rawBytes(*real);
            return Status::noError;
        }
        if (std::holds_alternative<std::string>(value))
            return valueToBytes(value, ValueLayout::text, bytes);
        if (std::holds_alternative<media::Time>(value))
            return valueToBytes(value, ValueLayout::time, bytes);
        return Status::unspecified;
    }
    return Status::unspecified;
}

// Decodes what a client wrote. The size must match exactly, so short and overlong input are both
// refused, and value is changed only on success.
Status bytesToValue(std::span<const uint8_t> bytes, ValueLayout layout, PropertyValue& value)
{
    switch (layout) {
    case ValueLayout::int32:
    case ValueLayout::custom: {
        // Clients write custom properties as 32-bit signed integers.
        int32_t number;
        if (bytes.size() != sizeof number)
            return Status::badPropertySize;
        std::memcpy(&number, bytes.data(), sizeof number);
        value = int64_t{number};
        return Status::noError;
    }
    case ValueLayout::time: {
        hw::TimeRecord record;
        if (bytes.size() != sizeof record)
            return Status::badPropertySize;
        std::memcpy(&record, bytes.data(), sizeof record);
        // A valid time needs a positive timescale: value 1, timescale 30, valid 1 passes, while
        // the same with timescale 0 is refused. With valid 0 the timescale is not checked.
        if (record.valid > 1 || (record.valid && record.timescale <= 0))
            return Status::unspecified;
        value = hw::toTime(record);
        return Status::noError;
    }
    case ValueLayout::uint32:
    case ValueLayout::text:
        return Status::illegalOperation;
    }
    return Status::unspecified;
}

// The bytes carry no terminating zero, so the reader must take the length from the size: "abc"
// gives three bytes.
std::vector<uint8_t> textBytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Records follow each other without a count or separator, so the reader gets their number by
// dividing the total size by the record size. No formats give an empty result.
std::vector<uint8_t> formatListBytes(const std::vector<protocol::FormatRecord>& formats)
{
    std::vector<uint8_t> bytes;
    for (const auto& format : formats) {
        hw::FormatDescriptionRecord record{format.pixelFormat, format.width, format.height, 0,
                                           timeRecord(format.minFrameDuration), timeRecord(format.maxFrameDuration)};
        auto raw = rawBytes(record);
        bytes.insert(bytes.end(), raw.begin(), raw.end());
    }
    return bytes;
}

std::vector<uint8_t> objectListBytes(const std::vector<uint32_t>& objects)
{
    std::vector<uint8_t> bytes(objects.size() * sizeof(uint32_t));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes. Three ids give twelve bytes.
    if (!objects.empty())
        std::memcpy(bytes.data(), objects.data(), bytes.size());
    return bytes;
}

} // namespace camera::service
