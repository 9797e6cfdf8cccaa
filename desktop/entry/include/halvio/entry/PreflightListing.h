// The native media preflight: the capture devices this machine offers, printed before any window exists.
#pragma once

#include "halvio/media/CaptureDevices.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace halvio {

struct DeviceSummary {
    std::string name;
    std::string uniqueID;
    std::string mediaType; // the caller's label: "video" or "audio"
};

// {"mediaType", "name", "uniqueID"}, each a string.
nlohmann::json encodeDeviceSummary(const DeviceSummary &summary);

// The devices of that media type, labelled, in the order discovery lists them.
std::vector<DeviceSummary> devices(CaptureMediaType type, const std::string &label);

// Every video device, then every audio device, as pretty-printed JSON (omitted when it cannot be encoded),
// then the two preflight lines.
void printPreflight(std::FILE *out);

} // namespace halvio
