// Installed by halvio: Firefox reaches cameras through PipeWire and the desktop camera portal,
// where the Halvio cameras are published.
pref("media.webrtc.camera.allow-pipewire", true);
