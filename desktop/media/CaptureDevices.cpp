// Camera and microphone discovery through GStreamer's device monitor.
#include "halvio/media/CaptureDevices.h"

#include "PipeWireDefaults.h"

#include <array>

namespace halvio {

namespace {

const char *deviceClass(CaptureMediaType type)
{
    return type == CaptureMediaType::video ? "Video/Source" : "Audio/Source";
}

std::string takeText(gchar *text)
{
    std::string copy = text ? text : "";
    g_free(text);
    return copy;
}

// The first identifying property the device's provider sets: PipeWire's node name, a V4L2 device path,
// or another provider's object path. The display name stands in for a provider that sets none.
std::string uniqueIdentifier(GstDevice *device, const std::string &name)
{
    constexpr std::array kKeys = {"node.name", "device.path", "object.path"};
    std::string identifier = name;
    if (GstStructure *properties = gst_device_get_properties(device)) {
        for (const char *key : kKeys) {
            if (const char *value = gst_structure_get_string(properties, key); value && *value) {
                identifier = value;
                break;
            }
        }
        gst_structure_free(properties);
    }
    return identifier;
}

} // namespace

std::vector<CaptureDevice> captureDevices(CaptureMediaType type)
{
    std::vector<CaptureDevice> devices;
    if (!gst_init_check(nullptr, nullptr, nullptr))
        return devices;
    GstObjectPtr<GstDeviceMonitor> monitor(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), deviceClass(type), nullptr);
    // Unstarted, the monitor probes each provider once and lists what it found.
    GList *found = gst_device_monitor_get_devices(monitor.get());
    for (GList *item = found; item; item = item->next) {
        auto *device = static_cast<GstDevice *>(item->data);
        std::string name = takeText(gst_device_get_display_name(device));
        std::string identifier = uniqueIdentifier(device, name);
        // The list's reference moves into the record.
        devices.push_back(CaptureDevice{std::move(name), std::move(identifier), GstObjectPtr<GstDevice>(device)});
    }
    g_list_free(found);
    return devices;
}

std::optional<CaptureDevice> defaultCaptureDevice(CaptureMediaType type)
{
    std::vector<CaptureDevice> devices = captureDevices(type);
    if (devices.empty())
        return std::nullopt;
    if (const auto defaults = readPipeWireDefaults()) {
        const auto &name = type == CaptureMediaType::video ? defaults->videoSource : defaults->audioSource;
        for (auto &device : devices) {
            if (name && device.uniqueID == *name)
                return std::move(device);
        }
    }
    return std::move(devices.front());
}

} // namespace halvio
