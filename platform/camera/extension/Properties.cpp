/*
 * Gives typed access to a map of property states keyed by PropertyKey. Getters look the key up
 * through propertyState() and yield an empty optional when it is absent, or when text or a time is
 * asked for and another type is stored. Setters wrap their value in a PropertyState and replace
 * what the key held before.
 */
#include "platform/camera/extension/Properties.h"

namespace camera {

// The pointer leads into the map itself, so it must not be used after the property is removed or
// this object is gone. Null means the key has no entry, which differs from an entry holding a
// default value.
const PropertyState* Properties::propertyState(const PropertyKey& key) const
{
    auto found = states_.find(key);
    return found == states_.end() ? nullptr : &found->second;
}

std::optional<int64_t> Properties::number(const PropertyKey& key) const
{
    const auto* state = propertyState(key);
    return state ? numberValue(state->value()) : std::nullopt;
}

std::optional<std::string> Properties::text(const PropertyKey& key) const
{
    const auto* state = propertyState(key);
    if (!state)
        return std::nullopt;
    // get_if matches the stored type exactly and converts nothing, so a number under this key
    // reads as absent rather than as its digits.
    if (const auto* value = std::get_if<std::string>(&state->value()))
        return *value;
    return std::nullopt;
}

std::optional<media::Time> Properties::time(const PropertyKey& key) const
{
    const auto* state = propertyState(key);
    if (!state)
        return std::nullopt;
    if (const auto* value = std::get_if<media::Time>(&state->value()))
        return *value;
    return std::nullopt;
}

void ProviderProperties::setManufacturer(std::string manufacturer)
{
    setPropertyState(PropertyState(std::move(manufacturer)), PropertyKeys::providerManufacturer);
}

std::optional<uint32_t> DeviceProperties::transportType() const
{
    auto value = number(PropertyKeys::deviceTransportType);
    // Numbers are stored as int64_t and narrowed here; whatever setTransportType() stored comes
    // back unchanged.
    return value ? std::optional<uint32_t>(static_cast<uint32_t>(*value)) : std::nullopt;
}

void DeviceProperties::setTransportType(uint32_t transportType)
{
    setPropertyState(PropertyState(int64_t{transportType}), PropertyKeys::deviceTransportType);
}

void DeviceProperties::setModel(std::string model)
{
    setPropertyState(PropertyState(std::move(model)), PropertyKeys::deviceModel);
}

void StreamProperties::setActiveFormatIndex(int64_t index)
{
    setPropertyState(PropertyState(index), PropertyKeys::streamActiveFormatIndex);
}

void StreamProperties::setFrameDuration(media::Time duration)
{
    setPropertyState(PropertyState(duration), PropertyKeys::streamFrameDuration);
}

std::optional<uint32_t> StreamProperties::sinkBufferQueueSize() const
{
    auto value = number(PropertyKeys::streamSinkBufferQueueSize);
    return value ? std::optional<uint32_t>(static_cast<uint32_t>(*value)) : std::nullopt;
}

void StreamProperties::setSinkBufferQueueSize(uint32_t size)
{
    // Widening first keeps the full unsigned range positive: 4294967295 is stored as that number,
    // not as -1.
    setPropertyState(PropertyState(int64_t{size}), PropertyKeys::streamSinkBufferQueueSize);
}

std::optional<uint32_t> StreamProperties::sinkBuffersRequiredForStartup() const
{
    auto value = number(PropertyKeys::streamSinkBuffersRequiredForStartup);
    // An absent entry stays distinct from a stored 0, so callers can tell "not answered" from "no
    // buffers required".
    return value ? std::optional<uint32_t>(static_cast<uint32_t>(*value)) : std::nullopt;
}

void StreamProperties::setSinkBuffersRequiredForStartup(uint32_t count)
{
    setPropertyState(PropertyState(int64_t{count}), PropertyKeys::streamSinkBuffersRequiredForStartup);
}

} // namespace camera
