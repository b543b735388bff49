/*
 * Writes one registry key per sink under kRenderKey, then marks every other existing child key as
 * unplugged. Each key is named by DeviceGuidForSink. The lowercased set of those names is what the
 * second pass compares enumerated key names against, so a key whose name differs only in case
 * still counts as present. Keys of departed sinks are kept, with only their DeviceState changed.
 */
#include "platform/pulse/device_mirror.h"

#include <set>

#include "platform/text.h"

namespace nimbo::pulse {

namespace {

// DeviceState values: 1 for a sink the server lists, 8 for a key with no matching sink.
constexpr std::uint32_t kActive = 1;
constexpr std::uint32_t kUnplugged = 8;

// Produces the little-endian bytes of a REG_DWORD, so 0x12345678 becomes 78 56 34 12.
platform::Bytes Dword(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

bool Write(platform::Registry& registry, const std::string& path, const std::string& name, platform::RegType type,
           const platform::Bytes& data) {
  platform::Registry::Key key = 0;
  if (registry.CreateKey(platform::RegRoot::LocalMachine, path, key) != platform::win_error::kSuccess) return false;
  // The key is closed on leaving, whether SetValue succeeds or not.
  platform::ScopedRegKey scoped(registry, key);
  return registry.SetValue(key, name, type, data) == platform::win_error::kSuccess;
}

}  // namespace

bool MirrorRenderDevices(platform::Registry& registry, const std::vector<SinkInfo>& sinks) {
  // ok can only drop to false, and every later write is still attempted after a failure.
  bool ok = true;
  std::set<std::string> present;
  const std::string base = kRenderKey;
  for (const SinkInfo& sink : sinks) {
    const std::string guid = DeviceGuidForSink(sink.name);
    present.insert(platform::AsciiLower(guid));
    const std::string device = base + "\\" + guid;
    ok &= Write(registry, device, "DeviceState", platform::RegType::Dword, Dword(kActive));
    const std::string props = device + "\\Properties";
    ok &= Write(registry, props, "{a45c254e-df1c-4efd-8020-67d146a850e0},2", platform::RegType::Sz, platform::RegSzBytes(sink.description));
    ok &= Write(registry, props, "{b3f8fa53-0004-438e-9003-51a46e139bfc},6", platform::RegType::Sz, platform::RegSzBytes(sink.interface));
    ok &= Write(registry, props, "{9a82a7db-3ebb-41b4-83ba-18b7311718fc},1", platform::RegType::Dword,
                Dword(sink.base_volume));
    // The engine's effects hang off FxProperties; create the key empty so
    // the layout matches a Windows device.
    platform::Registry::Key fx = 0;
    if (registry.CreateKey(platform::RegRoot::LocalMachine, device + "\\FxProperties", fx) ==
        platform::win_error::kSuccess) {
      registry.CloseKey(fx);
    } else {
      ok = false;
    }
  }

  platform::Registry::Key render = 0;
  if (registry.OpenKey(platform::RegRoot::LocalMachine, base, platform::reg_access::kRead, render) !=
      platform::win_error::kSuccess) {
    // When Render cannot be opened, nothing is marked unplugged, and ok reflects only the sink
    // writes.
    return ok;
  }
  // Names are collected first and written only after the enumerating key is closed, so no key
  // under Render is written during the enumeration.
  std::vector<std::string> gone;
  {
    platform::ScopedRegKey scoped(registry, render);
    std::string name;
    // Enumeration ends at the first result other than success, including an error partway through.
    for (std::uint32_t i = 0; registry.EnumKey(render, i, name) == platform::win_error::kSuccess; ++i) {
      if (present.count(platform::AsciiLower(name)) == 0) gone.push_back(name);
    }
  }
  for (const std::string& name : gone) {
    ok &= Write(registry, base + "\\" + name, "DeviceState", platform::RegType::Dword, Dword(kUnplugged));
  }
  return ok;
}

}  // namespace nimbo::pulse
