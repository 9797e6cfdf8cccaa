// How client property addresses map onto extension property keys, and how
// property values become the bytes a client reads and writes.
#pragma once

#include "platform/camera/common/PropertyKeys.h"
#include "platform/camera/common/PropertyValue.h"
#include "platform/camera/common/Status.h"
#include "platform/camera/protocol/Messages.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace camera::service {

enum class ValueLayout { int32, uint32, text, time, custom };

struct MappedProperty {
    PropertyKey key;
    protocol::ObjectKind owner; // which source answers it
    ValueLayout layout;
    bool settable;
};

// The extension property behind (selector, scope, element) of a device or a
// stream, or nothing when the address names no extension property.
std::optional<MappedProperty> mapAddress(protocol::ObjectKind object, uint32_t selector, uint32_t scope,
                                         uint32_t element);

Status valueToBytes(const PropertyValue& value, ValueLayout layout, std::vector<uint8_t>& bytes);
Status bytesToValue(std::span<const uint8_t> bytes, ValueLayout layout, PropertyValue& value);

std::vector<uint8_t> textBytes(const std::string& text);
std::vector<uint8_t> formatListBytes(const std::vector<protocol::FormatRecord>& formats);
std::vector<uint8_t> objectListBytes(const std::vector<uint32_t>& objects);

} // namespace camera::service
