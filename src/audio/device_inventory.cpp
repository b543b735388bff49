// The registry's render devices and the per-device engine installation.
#include "audio/device_inventory.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "common/debug_log.h"
#include "common/format.h"
#include "common/registry_edit.h"
#include "common/system_identity.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace nimbo::audio {

namespace {

using common::WriteDebugLog;
using platform::RegRoot;
using platform::RegType;
using platform::RegValue;
namespace reg_access = platform::reg_access;
namespace win_error = platform::win_error;

// Device property value names read by the inventory.
constexpr std::string_view kDeviceDesc = "{a45c254e-df1c-4efd-8020-67d146a850e0},2";
// Read into RegData.desc, while kDeviceDesc fills RegData.name.
constexpr std::string_view kInterfaceName = "{b3f8fa53-0004-438e-9003-51a46e139bfc},6";
// Passed to ReadDeviceValue as the integer name; it gives each entry's max_volume.
constexpr std::string_view kMaxVolume = "{9a82a7db-3ebb-41b4-83ba-18b7311718fc},1";

// The values the engine's per-device record holds.
using engine_contract::kPostMixChild;
using engine_contract::kPreMixChild;
// Written to FxProperties as the association value; RemoveDeviceEffects deletes that value only
// while it still holds this text.
constexpr std::string_view kKsNodeTypeAny = "{DFF21CE1-F70F-11D0-B917-00A0C9223196}";
// On Windows 8 and later, the single item of each of the three mode lists.
constexpr std::string_view kDefaultProcessingMode = "{C18E2F7E-933D-4965-B7D1-1EEF228D2AF3}";
// Written as APOInterface0 for each registered effect class.
constexpr std::string_view kAudioProcessingObjectIid = "{FD7F2B29-24D0-4B5C-B177-592C39F9CA10}";

using common::Format;

// The extra access flag is added only when IsWin64 reports a 64-bit system; otherwise plain read
// access is used.
std::uint32_t ReadAccess() {
  return reg_access::kRead | (common::IsWin64() ? reg_access::kWow64_64Key : 0u);
}

// A read-only handle on HKLM\path; throws when the key cannot be opened.
platform::ScopedRegKey OpenForReading(const std::string& path) {
  platform::Registry& registry = *platform::Sys().registry;
  platform::Registry::Key key = 0;
  // Any code other than success becomes an exception whose message names the path and the numeric
  // error.
  const long error = registry.OpenKey(RegRoot::LocalMachine, path, ReadAccess(), key);
  if (error != win_error::kSuccess) {
    throw std::runtime_error(Format("Failed to open key %s (error %ld)", path.c_str(), error));
  }
  return platform::ScopedRegKey(registry, key);
}

// A string value; "" when it is absent. A value of another type is an error.
std::string ReadString(const platform::ScopedRegKey& key, std::string_view name) {
  RegValue value;
  const long error = platform::Sys().registry->QueryValue(key.get(), name, value);
  // Absence is the only error turned into an empty string; every other error still throws.
  if (error == win_error::kFileNotFound) return "";
  if (error != win_error::kSuccess) {
    throw std::runtime_error(Format("Cannot read value '%.*s' (error %ld)",
                                    static_cast<int>(name.size()), name.data(), error));
  }
  // Plain and expandable strings are both accepted.
  if (value.type != RegType::Sz && value.type != RegType::ExpandSz) {
    throw std::runtime_error(Format("Invalid data type for '%.*s'", static_cast<int>(name.size()),
                                    name.data()));
  }
  return platform::RegSzText(value.data);
}

// A DWORD value; a missing value or another type is an error.
std::uint32_t ReadDword(const platform::ScopedRegKey& key, std::string_view name) {
  RegValue value;
  const long error = platform::Sys().registry->QueryValue(key.get(), name, value);
  if (error != win_error::kSuccess) {
    throw std::runtime_error(Format("Cannot read value '%.*s' (error %ld)",
                                    static_cast<int>(name.size()), name.data(), error));
  }
  // Exactly four bytes are required, so a short DWORD counts as the wrong type.
  if (value.type != RegType::Dword || value.data.size() != 4) {
    throw std::runtime_error(Format("Invalid data type for '%.*s'", static_cast<int>(name.size()),
                                    name.data()));
  }
  // Put together little-endian: bytes 0x10 0x00 0x00 0x00 give 16.
  return static_cast<std::uint32_t>(value.data[0]) | (static_cast<std::uint32_t>(value.data[1]) << 8) |
         (static_cast<std::uint32_t>(value.data[2]) << 16) |
         (static_cast<std::uint32_t>(value.data[3]) << 24);
}

// Filled field by field by ReadDeviceValue; a read that fails leaves the default.
struct RegData {
  std::int32_t max_volume = 0;  // 0 when the value cannot be read
  std::string name;
  std::string desc;
};

// The device's Properties: the integer value, then the two names. False when
// the entry cannot be made (key unreadable, a name of another type).
bool ReadDeviceValue(const std::string& key_path, std::string_view int_name, RegData& data) {
  try {
    const platform::ScopedRegKey key = OpenForReading(key_path);
    // The integer is optional: its failure is only logged and max_volume stays 0. A failure on
    // either name drops the whole entry.
    try {
      data.max_volume = static_cast<std::int32_t>(ReadDword(key, int_name));
    } catch (const std::exception& e) {
      WriteDebugLog(true, Format("Get_Sound_RegData : %s", e.what()));
    }
    data.name = ReadString(key, kDeviceDesc);
    data.desc = ReadString(key, kInterfaceName);
    return true;
  } catch (const std::exception& e) {
    // The lambda puts off building the message. data.desc is still empty when the failure comes
    // before it is read.
    WriteDebugLog(false, [&] {
      return Format("Get_PCI_RegData Exception : %s, %s, %s", key_path.c_str(), data.desc.c_str(), e.what());
    });
    return false;
  }
}

// The device's effect classes; a failure keeps what was read before it.
void ReadDeviceEffects(const std::string& key_path, std::string& pre_mix, std::string& post_mix) {
  // Errors are swallowed, so an unreadable FxProperties never stops the device from being listed.
  try {
    const platform::ScopedRegKey key = OpenForReading(key_path);
    pre_mix = ReadString(key, kFxPreMix);
    post_mix = ReadString(key, kFxPostMix);
  } catch (const std::exception&) {
  }
}

void Debugger(const std::string& line) { platform::Sys().debug->Write(line); }

}  // namespace

// Collects subkey names by index until EnumKey returns anything but success. Returns false both
// for a key with no subkeys and for one that cannot be opened.
bool GetRegSubKeys(const std::string& key_path, std::vector<std::string>& names) {
  names.clear();
  try {
    const platform::ScopedRegKey key = OpenForReading(key_path);
    platform::Registry& registry = *platform::Sys().registry;
    for (std::uint32_t index = 0;; ++index) {
      std::string name;
      if (registry.EnumKey(key.get(), index, name) != win_error::kSuccess) break;
      names.push_back(std::move(name));
    }
  } catch (const std::exception&) {
    // A key that cannot be opened has no names to give.
  }
  return !names.empty();
}

// Only the state values 8 and 1 count as listed. Any other value, a missing value or a key that
// cannot be opened gives false.
bool IsListedDeviceState(const std::string& key_path, const std::string& value_name) {
  try {
    const platform::ScopedRegKey key = OpenForReading(key_path);
    const std::uint32_t state = ReadDword(key, value_name);
    return state == 8 || state == 1;
  } catch (const std::exception& e) {
    WriteDebugLog(false, [&] {
      return Format("Check_Sound_DeviceState Exception : %s, %s", key_path.c_str(), e.what());
    });
    return false;
  }
}

// Appends one JSON entry per qualifying device to root's "list" array and creates the array when
// it is absent, so calls with different base keys share one list.
void ListRenderDevices(const std::string& type, const std::string& base_key, json::Value& root) {
  std::vector<std::string> devices;
  if (!GetRegSubKeys(base_key, devices)) return;
  json::Value* list = root.Find("list");
  if (list == nullptr) {
    root.Set("list", json::Value::MakeArray());
    // Fetched again after Set, so list points at the array held inside root.
    list = root.Find("list");
  }
  for (const std::string& device : devices) {
    const std::string device_key = base_key + "\\" + device;
    if (!IsListedDeviceState(device_key, "DeviceState")) continue;
    std::vector<std::string> subkeys;
    if (!GetRegSubKeys(device_key, subkeys)) continue;
    // Reset for each device, so effect classes never carry over from one device to the next.
    std::string pre_mix;
    std::string post_mix;
    // Subkeys come in registry order. An FxProperties enumerated after Properties comes too late
    // to add lfx_apo or gfx_apo to that device's entry.
    for (const std::string& subkey : subkeys) {
      const std::string path = device_key + "\\" + subkey;
      Debugger(path);
      if (subkey == "FxProperties") {
        ReadDeviceEffects(path, pre_mix, post_mix);
      } else if (subkey == "Properties") {
        RegData data;
        // An unreadable Properties key skips only this entry; the remaining subkeys are still
        // visited.
        if (!ReadDeviceValue(path, kMaxVolume, data)) continue;
        json::Value entry = json::Value::MakeObject();
        entry.Set("type", json::Value(type));
        entry.Set("max_volume", json::Value(static_cast<int>(data.max_volume)));
        entry.Set("name", json::Value(data.name));
        entry.Set("desc", json::Value(data.desc));
        entry.Set("deviceid", json::Value(device));
        // Added only when non-empty, so a device without effect classes has neither member.
        if (!pre_mix.empty()) entry.Set("lfx_apo", json::Value(pre_mix));
        if (!post_mix.empty()) entry.Set("gfx_apo", json::Value(post_mix));
        Debugger(Format("%s, %d, %s : %s", type.c_str(), static_cast<int>(data.max_volume),
                        data.name.c_str(), data.desc.c_str()));
        list->Push(std::move(entry));
      }
    }
  }
}

// Writes the effect classes into the device's FxProperties, mirrors them in the engine's
// per-device record, then registers the classes. A throw anywhere is logged and leaves the
// installation partly done.
void InstallDeviceEffects(const std::string& device_id) {
  try {
    using common::RegWriteMultiStr;
    using common::RegWriteStr;
    const RegRoot hklm = RegRoot::LocalMachine;
    const std::string fx = std::string(kRenderKey) + "\\" + device_id + "\\FxProperties";
    const std::string child = std::string(kChildApoKey) + "\\" + device_id;

    // The device key refuses writes when it is protected; then the engine's
    // per-device record would describe an installation that is not there.
    const bool pre_mix_written = RegWriteStr(hklm, fx, kFxPreMix, kPreMixClsid);
    // All nine child values depend on that one write; the association and post-mix values below
    // are written either way.
    if (pre_mix_written) {
      RegWriteStr(hklm, child, kFxPreMix, kPreMixChild);
      RegWriteStr(hklm, child, kFxPostMix, kPostMixChild);
      RegWriteStr(hklm, child, engine_contract::kFxStream, "!VALUE");
      RegWriteStr(hklm, child, kFxMode, "!VALUE");
      RegWriteStr(hklm, child, kFxEndpoint, "!VALUE");
      RegWriteStr(hklm, child, "AllowSilentBufferModification", "false");
      RegWriteStr(hklm, child, "PostMixChild", kPostMixChild);
      RegWriteStr(hklm, child, "PreMixChild", kPreMixChild);
      RegWriteStr(hklm, child, "Version", "2");
    }
    RegWriteStr(hklm, fx, kFxAssociation, kKsNodeTypeAny);
    RegWriteStr(hklm, fx, kFxPostMix, kPostMixClsid);
    // The mode values and the three mode lists are written only from Windows 8 on. Older systems
    // get just the association, pre-mix and post-mix values.
    if (common::IsWindows8OrLater()) {
      std::string modes(kDefaultProcessingMode);
      // Ends the single item with its NUL separator before it is written as a multi-string.
      modes.push_back('\0');
      RegWriteStr(hklm, fx, kFxMode, kPostMixChild);
      RegWriteStr(hklm, fx, kFxEndpoint, kPostMixClsid);
      RegWriteMultiStr(hklm, fx, kSfxModes, modes);
      RegWriteMultiStr(hklm, fx, kMfxModes, modes);
      RegWriteMultiStr(hklm, fx, kEfxModes, modes);
    }
    // Runs after the device writes, and is skipped when any of them threw.
    RegisterEffectClasses(true);
  } catch (const std::exception& e) {
    WriteDebugLog(false, [&] { return Format("APO_Install : %s", e.what()); });
  }
}

// Removes only the values that still hold what the installation wrote, then deletes FxProperties
// when nothing else is left in it.
void RemoveDeviceEffects(const std::string& device_id) {
  const std::string fx = std::string(kRenderKey) + "\\" + device_id + "\\FxProperties";
  struct Slot {
    std::string_view name;
    std::string_view installed;
  };
  constexpr Slot kSlots[] = {
      {kFxAssociation, kKsNodeTypeAny}, {kFxPreMix, kPreMixClsid}, {kFxPostMix, kPostMixClsid}};
  platform::Registry& registry = *platform::Sys().registry;
  // A missing key leaves nothing to remove; returning here avoids the throw from OpenForReading.
  if (!common::RegKeyExists(RegRoot::LocalMachine, fx)) return;  // taken back already
  try {
    bool empty = false;
    {
      const platform::ScopedRegKey key = OpenForReading(fx);
      std::vector<std::string_view> ours;
      for (const Slot& slot : kSlots) {
        std::string value;
        try {
          value = ReadString(key, slot.name);
        } catch (const std::exception&) {
          continue;  // another type: not what the installation wrote
        }
        // A slot that now holds something else is left in place, for example a different pre-mix
        // class.
        if (value == slot.installed) ours.push_back(slot.name);
      }
      // Deletions are collected first and made only after all the reads, so reading and deleting
      // never interleave.
      for (const std::string_view name : ours) common::RegDeleteValueDirect(RegRoot::LocalMachine, fx, name);
      std::string name;
      // Index 0 reporting no items means the key has no values and no subkeys left.
      empty = registry.EnumValue(key.get(), 0, name) == win_error::kNoMoreItems &&
              registry.EnumKey(key.get(), 0, name) == win_error::kNoMoreItems;
    }
    // Deleted only after the scoped handle has been released by leaving the block above.
    if (empty) registry.DeleteKey(RegRoot::LocalMachine, fx);
  } catch (const std::exception& e) {
    WriteDebugLog(true, Format("APO_RemoveEffects : %s", e.what()));
  }
}

// With install true, writes both effect classes under both class hives; with false, deletes the
// same four keys.
void RegisterEffectClasses(bool install) {
  struct Hive {
    RegRoot root;
    std::string_view prefix;
  };
  constexpr Hive kHives[] = {
      {RegRoot::ClassesRoot, "AudioEngine\\AudioProcessingObjects\\"},
      {RegRoot::LocalMachine, "SOFTWARE\\Classes\\AudioEngine\\AudioProcessingObjects\\"},
  };
  constexpr std::string_view kClasses[] = {kPreMixClsid, kPostMixClsid};
  for (const Hive& hive : kHives) {
    for (const std::string_view clsid : kClasses) {
      const std::string key = std::string(hive.prefix) + std::string(clsid);
      if (!install) {
        // These keys have no subkeys; a missing one is no error.
        platform::Sys().registry->DeleteKey(hive.root, key);
        continue;
      }
      using common::RegWriteInt;
      using common::RegWriteStr;
      RegWriteStr(hive.root, key, "FriendlyName", "MivexEqualizer");
      RegWriteInt(hive.root, key, "MajorVersion", 1);
      RegWriteInt(hive.root, key, "MinorVersion", 0);
      // In place; frames per second and bits per sample must match.
      RegWriteInt(hive.root, key, "Flags", 13);
      RegWriteInt(hive.root, key, "MinInputConnections", 1);
      RegWriteInt(hive.root, key, "MaxInputConnections", 1);
      RegWriteInt(hive.root, key, "MinOutputConnections", 1);
      RegWriteInt(hive.root, key, "MaxOutputConnections", 1);
      // All bits set, which the cast stores as the signed value -1.
      RegWriteInt(hive.root, key, "MaxInstances", static_cast<std::int32_t>(0xFFFFFFFFu));
      RegWriteInt(hive.root, key, "NumAPOInterfaces", 1);
      RegWriteStr(hive.root, key, "APOInterface0", kAudioProcessingObjectIid);
    }
  }
}

}  // namespace nimbo::audio
