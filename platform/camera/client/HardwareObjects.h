// The client side of the camera service: its object model, addressed the way
// hardware objects are, by object id and (selector, scope, element).
//
//   uint32_t size = 0;
//   objectGetPropertyDataSize(kSystemObject, {kPropertyDevices}, size);
//   std::vector<ObjectID> devices(size / sizeof(ObjectID));
//   objectGetPropertyData(kSystemObject, {kPropertyDevices}, size, used, devices.data());
//
// Objects: the system object (id 1) lists the devices ('dev#'); a device has
// its name ('lnam'), UID ('uid '), stream list ('stm#'), manufacturer,
// transport type, model and the custom properties of its extension; a stream
// has its name, UID, direction, formats, active format index, frame duration
// and, for sinks, its buffer queue size. Texts are UTF-8 without a NUL;
// object lists are arrays of ObjectID; custom number properties are 32-bit
// signed integers. Object ids follow from the device and stream UIDs, so a
// camera keeps its ids when its extension or the service restarts.
//
// The free functions use one connection per process, made on first use and
// remade after a service restart; HardwareConnection offers the same calls
// on a connection of one's own.
#pragma once

#include "platform/camera/common/Status.h"
#include "platform/media/FourCC.h"
#include "platform/media/Time.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace camera::hardware {

class BufferQueue;
struct QueueEvent;

using ObjectID = uint32_t;
constexpr ObjectID kSystemObject = 1;
constexpr ObjectID kUnknownObject = 0;

constexpr uint32_t kScopeGlobal = media::fourCC("glob");
constexpr uint32_t kElementMain = 0;

struct PropertyAddress {
    uint32_t selector = 0;
    uint32_t scope = kScopeGlobal;
    uint32_t element = kElementMain;
};

// System object
constexpr uint32_t kPropertyDevices = media::fourCC("dev#");
// Devices and streams
constexpr uint32_t kPropertyName = media::fourCC("lnam");
constexpr uint32_t kPropertyUID = media::fourCC("uid ");
// Devices
constexpr uint32_t kPropertyStreams = media::fourCC("stm#");
constexpr uint32_t kPropertyManufacturer = media::fourCC("lmak");
constexpr uint32_t kPropertyTransportType = media::fourCC("tran");
constexpr uint32_t kPropertyModel = media::fourCC("modl");
// Streams
constexpr uint32_t kPropertyDirection = media::fourCC("sdir"); // uint32: 0 source, 1 sink
constexpr uint32_t kPropertyFormats = media::fourCC("fmt#");   // array of FormatDescriptionRecord
constexpr uint32_t kPropertyActiveFormatIndex = media::fourCC("fmti"); // int32, settable
constexpr uint32_t kPropertyFrameDuration = media::fourCC("fdur");     // TimeRecord
constexpr uint32_t kPropertySinkBufferQueueSize = media::fourCC("sbqs");          // uint32
constexpr uint32_t kPropertySinkBuffersRequiredForStartup = media::fourCC("sbsr"); // uint32

struct TimeRecord {
    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t valid = 0;
};

struct FormatDescriptionRecord {
    uint32_t pixelFormat = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t reserved = 0;
    TimeRecord minFrameDuration;
    TimeRecord maxFrameDuration;
};

inline media::Time toTime(const TimeRecord& record)
{
    return record.valid ? media::Time::make(record.value, record.timescale) : media::Time::invalid();
}

Status objectGetPropertyDataSize(ObjectID object, const PropertyAddress& address, uint32_t& dataSize);
Status objectGetPropertyData(ObjectID object, const PropertyAddress& address, uint32_t dataSize, uint32_t& dataUsed,
                             void* data);
Status objectSetPropertyData(ObjectID object, const PropertyAddress& address, uint32_t dataSize, const void* data);

// Called on the connection's thread when the queue changes; may be empty.
using QueueAlteredHandler = std::function<void(const QueueEvent& event)>;
Status streamCopyBufferQueue(ObjectID stream, QueueAlteredHandler handler, std::shared_ptr<BufferQueue>& queue);
Status deviceStartStream(ObjectID device, ObjectID stream);
Status deviceStopStream(ObjectID device, ObjectID stream);

// Conveniences over the calls above.
Status getObjectList(ObjectID object, const PropertyAddress& address, std::vector<ObjectID>& objects);
Status getText(ObjectID object, const PropertyAddress& address, std::string& text);
Status getInt32(ObjectID object, const PropertyAddress& address, int32_t& value);
Status setInt32(ObjectID object, const PropertyAddress& address, int32_t value);

} // namespace camera::hardware
