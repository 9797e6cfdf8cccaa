// Names of the properties an extension may offer. Standard keys are plain
// names; custom keys are "4cc_<selector>_<scope>_<element>" with the element
// as four or more decimal digits, for example "4cc_xfrm_glob_0000".
#pragma once

#include <cstdint>
#include <string>

namespace camera {

using PropertyKey = std::string;

namespace PropertyKeys {
inline const PropertyKey providerManufacturer = "manufacturer";
inline const PropertyKey deviceTransportType = "transportType";
inline const PropertyKey deviceModel = "model";
inline const PropertyKey streamActiveFormatIndex = "activeFormatIndex";
inline const PropertyKey streamFrameDuration = "frameDuration";
inline const PropertyKey streamSinkBufferQueueSize = "sinkBufferQueueSize";
inline const PropertyKey streamSinkBuffersRequiredForStartup = "sinkBuffersRequiredForStartup";
} // namespace PropertyKeys

PropertyKey customPropertyKey(uint32_t selector, uint32_t scope, uint32_t element);
// True for a well-formed custom key; fills in its address.
bool parseCustomPropertyKey(const PropertyKey& key, uint32_t& selector, uint32_t& scope, uint32_t& element);

} // namespace camera
