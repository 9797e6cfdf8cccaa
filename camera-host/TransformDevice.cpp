/*
 * Delivers the packed transform to the camera device on a serial queue, so that callers do not
 * wait for the hardware service. write() leaves the value in a single slot and makes sure one
 * drain() is scheduled; drain() empties the slot until nothing new has come. The mutex guards the
 * slot and the scheduled flag, while the connection is used on the queue alone.
 */
#include "tirnelo/host/TransformDevice.h"

#include "FourCharCode.h"
#include "TirneloIdentity.h"
#include "platform/settings/BuildSettings.h"

#include <string>
#include <vector>

namespace tirnelo {

namespace hw = camera::hardware;

namespace {

constexpr uint32_t kTransformSelector = fourCharCode("xfrm");

} // namespace

TransformDevice::TransformDevice()
    : queue_(std::make_unique<platform::SerialQueue>(platform::build::cameraBundleId(".device")))
{
}

// The queue goes first, while the mutex, slot and connection that drain() reaches through a plain
// this still exist.
TransformDevice::~TransformDevice()
{
    queue_.reset();
}

void TransformDevice::write(int32_t packed)
{
    std::lock_guard lock(mutex_);
    // A newer value replaces one not yet taken: if 2 and 3 arrive while 1 is being written, the
    // device gets 1 and then 3.
    pending_ = packed;
    if (scheduled_)
        return;
    scheduled_ = true;
    queue_->async([this] { drain(); });
}

void TransformDevice::drain()
{
    for (;;) {
        int32_t packed = 0;
        {
            std::lock_guard lock(mutex_);
            // The empty slot is seen and the flag cleared under one lock. Were they apart, a
            // write() in between would find the flag still set, schedule nothing, and leave its
            // value lying.
            if (!pending_) {
                scheduled_ = false;
                return;
            }
            packed = *pending_;
            pending_.reset();
        }
        // Called with the mutex released, so a slow device does not hold up write().
        writeNow(packed);
    }
}

void TransformDevice::writeNow(int32_t packed)
{
    if (!connection_)
        connection_ = hw::HardwareConnection::create("tirnelo");
    // Looked up for each write, because the device may have appeared, or come back under another
    // ID, since the last one.
    std::optional<hw::ObjectID> device = deviceID(*connection_, TirneloIdentity::deviceUID);
    if (!device)
        return;
    // Not checked: an extension that is going away simply misses this value,
    // and the next menu opening writes it again.
    connection_->setPropertyData(*device, {kTransformSelector, hw::kScopeGlobal, hw::kElementMain}, sizeof packed,
                                 &packed);
}

std::optional<hw::ObjectID> TransformDevice::deviceID(hw::HardwareConnection &connection, std::string_view uid)
{
    const hw::PropertyAddress devicesAddress{hw::kPropertyDevices};
    uint32_t size = 0;
    if (connection.getPropertyDataSize(hw::kSystemObject, devicesAddress, size) != camera::Status::noError
        || size < sizeof(hw::ObjectID))
        return std::nullopt;
    std::vector<hw::ObjectID> devices(size / sizeof(hw::ObjectID), hw::kUnknownObject);
    uint32_t used = 0;
    if (connection.getPropertyData(hw::kSystemObject, devicesAddress,
                                   static_cast<uint32_t>(devices.size() * sizeof(hw::ObjectID)), used, devices.data())
        != camera::Status::noError)
        return std::nullopt;
    // The list can shrink between the two calls, so only the part actually filled in is kept.
    devices.resize(used / sizeof(hw::ObjectID));

    const hw::PropertyAddress uidAddress{hw::kPropertyUID};
    for (hw::ObjectID device : devices) {
        uint32_t uidSize = 0;
        // A device that cannot be read is skipped, so it does not hide a match further on.
        if (connection.getPropertyDataSize(device, uidAddress, uidSize) != camera::Status::noError)
            continue;
        std::string text(uidSize, '\0');
        uint32_t uidUsed = 0;
        if (connection.getPropertyData(device, uidAddress, uidSize, uidUsed, text.data()) != camera::Status::noError)
            continue;
        text.resize(uidUsed);
        if (sameDeviceUID(text, uid))
            return device;
    }
    return std::nullopt;
}

} // namespace tirnelo
