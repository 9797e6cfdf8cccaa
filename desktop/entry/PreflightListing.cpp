// The capture device listing printed at start.
#include "halvio/entry/PreflightListing.h"

#include "halvio/entry/TerminalOutput.h"

namespace halvio {

// Gathers the capture devices of each media type as labelled summaries and prints them as one JSON
// array, followed by two fixed lines.
nlohmann::json encodeDeviceSummary(const DeviceSummary &summary)
{
    return {{"name", summary.name}, {"uniqueID", summary.uniqueID}, {"mediaType", summary.mediaType}};
}

std::vector<DeviceSummary> devices(CaptureMediaType type, const std::string &label)
{
    std::vector<DeviceSummary> summaries;
    for (const CaptureDevice &device : captureDevices(type))
        summaries.push_back(DeviceSummary{device.name, device.uniqueID, label});
    return summaries;
}

void printPreflight(std::FILE *out)
{
    // Made an array from the start, so a machine without devices prints [] and not null.
    nlohmann::json listing = nlohmann::json::array();
    for (const auto &[type, label] : {std::pair{CaptureMediaType::video, "video"}, std::pair{CaptureMediaType::audio, "audio"}}) {
        for (const DeviceSummary &summary : devices(type, label))
            listing.push_back(encodeDeviceSummary(summary));
    }
    // One device name that is not valid UTF-8 drops the whole listing, yet the two lines below
    // still appear.
    if (const auto text = encodeForTerminal(listing))
        writeLine(out, *text);
    writeLine(out, "Halvio native media preflight complete.");
    writeLine(out, "System-wide Halvio Camera/Microphone extensions are not installed by this utility.");
}

} // namespace halvio
