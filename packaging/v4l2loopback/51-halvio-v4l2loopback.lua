-- Installed by halvio: the v4l2loopback devices that carry the Halvio cameras stay out of PipeWire's V4L2 monitor.
-- camera-pipewire already publishes those cameras to PipeWire, so without this a program that reads cameras through
-- PipeWire would list each of them twice.
for _, camera in ipairs({ "Tirnelo", "Halvio Camera" }) do
  table.insert(v4l2_monitor.rules, {
    matches = {
      {
        { "device.product.name", "equals", camera },
        { "device.sysfs.path", "matches", "/devices/virtual/video4linux/*" },
      },
    },
    apply_properties = {
      ["device.disabled"] = true,
    },
  })
end
