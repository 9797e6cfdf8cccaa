// Property keys, property states and the properties objects that extension
// sources answer with.
//
// A properties object holds entries only for the keys that were asked for and
// that the source offers. Standard keys have typed accessors; any key, custom
// ones included, can hold a PropertyState:
//
//   DeviceProperties answer;
//   if (keys.contains(PropertyKeys::deviceModel))
//       answer.setModel("Tirnelo");
//   answer.setPropertyState(PropertyState(int64_t{6}), customPropertyKey(fourCC("xfrm"), fourCC("glob"), 0));
//
// Custom keys are named "4cc_<selector>_<scope>_<element>", for example
// "4cc_xfrm_glob_0000"; clients address them as (selector, scope, element).
#pragma once

#include "platform/camera/common/PropertyKeys.h"
#include "platform/camera/common/PropertyValue.h"
#include "platform/media/FourCC.h"
#include "platform/media/Time.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace camera {

using PropertyKeySet = std::set<PropertyKey>;

// Transport type of a device that no hardware stands behind.
constexpr uint32_t kTransportTypeVirtual = media::fourCC("virt");

class PropertyState {
public:
    PropertyState() = default;
    explicit PropertyState(PropertyValue value) : value_(std::move(value)) {}

    const PropertyValue& value() const { return value_; }

private:
    PropertyValue value_;
};

class Properties {
public:
    void setPropertyState(const PropertyState& state, const PropertyKey& key) { states_[key] = state; }
    const PropertyState* propertyState(const PropertyKey& key) const;
    void removeProperty(const PropertyKey& key) { states_.erase(key); }
    const std::map<PropertyKey, PropertyState>& propertiesDictionary() const { return states_; }

protected:
    Properties() = default;
    explicit Properties(std::map<PropertyKey, PropertyState> states) : states_(std::move(states)) {}

    std::optional<int64_t> number(const PropertyKey& key) const;
    std::optional<std::string> text(const PropertyKey& key) const;
    std::optional<media::Time> time(const PropertyKey& key) const;

private:
    std::map<PropertyKey, PropertyState> states_;
};

class ProviderProperties : public Properties {
public:
    ProviderProperties() = default;
    explicit ProviderProperties(std::map<PropertyKey, PropertyState> states) : Properties(std::move(states)) {}

    std::optional<std::string> manufacturer() const { return text(PropertyKeys::providerManufacturer); }
    void setManufacturer(std::string manufacturer);
};

class DeviceProperties : public Properties {
public:
    DeviceProperties() = default;
    explicit DeviceProperties(std::map<PropertyKey, PropertyState> states) : Properties(std::move(states)) {}

    std::optional<uint32_t> transportType() const;
    void setTransportType(uint32_t transportType);
    std::optional<std::string> model() const { return text(PropertyKeys::deviceModel); }
    void setModel(std::string model);
};

class StreamProperties : public Properties {
public:
    StreamProperties() = default;
    explicit StreamProperties(std::map<PropertyKey, PropertyState> states) : Properties(std::move(states)) {}

    std::optional<int64_t> activeFormatIndex() const { return number(PropertyKeys::streamActiveFormatIndex); }
    void setActiveFormatIndex(int64_t index);
    std::optional<media::Time> frameDuration() const { return time(PropertyKeys::streamFrameDuration); }
    void setFrameDuration(media::Time duration);
    std::optional<uint32_t> sinkBufferQueueSize() const;
    void setSinkBufferQueueSize(uint32_t size);
    std::optional<uint32_t> sinkBuffersRequiredForStartup() const;
    void setSinkBuffersRequiredForStartup(uint32_t count);
};

} // namespace camera
