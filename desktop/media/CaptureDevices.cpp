// Camera and microphone discovery through GStreamer's device providers.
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

// Where PipeWire runs it owns the cameras and microphones, and the V4L2, PulseAudio and ALSA providers would
// list them a second time (through pipewire-pulse, or the same hardware); its provider alone is asked then.
// Elsewhere the monitor probes every provider once, unstarted.
GList *probeDevices(CaptureMediaType type, bool pipeWireRuns)
{
    if (pipeWireRuns) {
        if (GstObjectPtr<GstDeviceProvider> provider{gst_device_provider_factory_get_by_name("pipewiredeviceprovider")}) {
            GList *found = gst_device_provider_get_devices(provider.get());
            GList *kept = nullptr;
            for (GList *item = found; item; item = item->next) {
                auto *device = static_cast<GstDevice *>(item->data);
                if (gst_device_has_classes(device, deviceClass(type)))
                    kept = g_list_prepend(kept, device);
                else
                    gst_object_unref(device);
            }
            g_list_free(found);
            return g_list_reverse(kept);
        }
    }
    GstObjectPtr<GstDeviceMonitor> monitor(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), deviceClass(type), nullptr);
    return gst_device_monitor_get_devices(monitor.get());
}

std::vector<CaptureDevice> listDevices(CaptureMediaType type, bool pipeWireRuns)
{
    std::vector<CaptureDevice> devices;
    if (!gst_init_check(nullptr, nullptr, nullptr))
        return devices;
    GList *found = probeDevices(type, pipeWireRuns);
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

} // namespace

std::vector<CaptureDevice> captureDevices(CaptureMediaType type)
{
    return listDevices(type, readPipeWireDefaults().has_value());
}

std::optional<CaptureDevice> defaultCaptureDevice(CaptureMediaType type)
{
    const auto defaults = readPipeWireDefaults();
    std::vector<CaptureDevice> devices = listDevices(type, defaults.has_value());
    if (devices.empty())
        return std::nullopt;
    if (defaults) {
        const auto &name = type == CaptureMediaType::video ? defaults->videoSource : defaults->audioSource;
        for (auto &device : devices) {
            if (name && device.uniqueID == *name)
                return std::move(device);
        }
    }
    return std::move(devices.front());
}

} // namespace halvio
