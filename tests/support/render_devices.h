// Render devices as Windows keeps them in the audio registry, seeded into the
// fake registry: the device key with its state and the Properties values the
// inventory reads. The names are written out here on purpose, not taken from
// the program, so a wrong name in the program shows as a failing test.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fake/fake_registry.h"

namespace nimbo::testing {

inline constexpr const char* kRenderDevicesKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";

inline std::string RenderDeviceKey(const std::string& id) { return std::string(kRenderDevicesKey) + "\\" + id; }

inline void SeedRenderDevice(fake::FakeRegistry& registry, const std::string& id, std::uint32_t state,
                             const std::string& name, const std::string& interface_name) {
  using platform::RegRoot;
  const std::string key = RenderDeviceKey(id);
  registry.SeedDword(RegRoot::LocalMachine, key, "DeviceState", state);
  registry.SeedString(RegRoot::LocalMachine, key + "\\Properties", "{a45c254e-df1c-4efd-8020-67d146a850e0},2", name);
  registry.SeedString(RegRoot::LocalMachine, key + "\\Properties", "{b3f8fa53-0004-438e-9003-51a46e139bfc},6",
                      interface_name);
  registry.SeedDword(RegRoot::LocalMachine, key + "\\Properties", "{9a82a7db-3ebb-41b4-83ba-18b7311718fc},1", 100);
}

}  // namespace nimbo::testing
