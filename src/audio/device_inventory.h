// The render devices as the registry keeps them (the DeviceInventory), and
// the per-device installation of the equalizer engine's effects: the
// device's FxProperties values and the engine's per-device record, plus the
// engine's class registration with the audio engine (RegisterEffectClasses), which
// both the per-device installation and the teardown use.
//
// All keys are under HKEY_LOCAL_MACHINE. Reads open their own handles (in the
// 64-bit view on a 64-bit system); writes go through the registry writers (common/registry_edit.h),
// whose results are not looked at except where said. Main thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "eqengine/engine_contract.h"

namespace nimbo::audio {

// The equalizer engine's classes and the registry locations the engine uses.
using engine_contract::kChildApoKey;
using engine_contract::kEngineKey;
using engine_contract::kPostMixClsid;
using engine_contract::kPreMixClsid;
inline constexpr std::string_view kRenderKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";

// Property-key value names of a device's effect registration.
using engine_contract::kEfxModes;
using engine_contract::kFxAssociation;
using engine_contract::kFxEndpoint;
using engine_contract::kFxMode;
using engine_contract::kFxPostMix;
using engine_contract::kFxPreMix;
using engine_contract::kMfxModes;
using engine_contract::kSfxModes;

// Fills `root`'s "list" array with one entry per reported render device below
// `base_key` (HKEY_LOCAL_MACHINE): devices whose state is active (1) or
// unplugged (8) and that have a "Properties" subkey.
void ListRenderDevices(const std::string& type, const std::string& base_key, json::Value& root);

// Installs the engine's effects on the render device `device_id` (a device
// subkey name). Failures are logged (disabled) and swallowed.
void InstallDeviceEffects(const std::string& device_id);

// Takes back the association and the two effect classes that InstallDeviceEffects put
// into the device's FxProperties, where they still hold what it wrote, and
// removes the key when nothing else is left in it. Left in place they would
// point every device at an engine that is no longer registered; the backup
// import afterwards brings back whatever the device held before.
void RemoveDeviceEffects(const std::string& device_id);

// install true: writes the engine's two classes as audio processing
// objects under HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
// false: deletes those four keys (a missing key is no error).
void RegisterEffectClasses(bool install);

// --- the readers, for tests ---------------------------------------------------

// The subkey names of HKLM\key; true when there is at least one.
bool GetRegSubKeys(const std::string& key, std::vector<std::string>& names);
// The DWORD value equals 1 (active) or 8 (unplugged).
bool IsListedDeviceState(const std::string& key, const std::string& value_name);

}  // namespace nimbo::audio
