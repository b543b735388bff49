// Mirrors the PulseAudio sinks into the emulated registry's render-device
// keys, so the registry inventory and the endpoint list see the same devices
// as they do on Windows: one key per sink under MMDevices\Audio\Render named
// by the sink's stable GUID, with its state, names and volume.
#pragma once

#include <string>
#include <vector>

#include "platform/pulse/pulse_audio.h"
#include "platform/registry.h"

namespace nimbo::pulse {

inline constexpr const char* kRenderKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";

// Writes DeviceState 1 (active) and the Properties values for every sink,
// and marks keys of sinks that are gone as unplugged (8). Values the program
// wrote (FxProperties) are left alone. Returns false when a write failed.
bool MirrorRenderDevices(platform::Registry& registry, const std::vector<SinkInfo>& sinks);

}  // namespace nimbo::pulse
