/*
 * Reads the registry to find where the equalizer engine is active. Each render device's
 * FxProperties are checked for the engine's class ids in three effect slots. Only when at least
 * one device matches are the library files looked up, first through the pre-mix class's registered
 * server and then through the engine key's install path, and both lists go back in one
 * EngineTarget.
 */
#include "soundboost/engine_target.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "audio/device_inventory.h"
#include "eqengine/engine_contract.h"
#include "platform/text.h"
#include "platform/types.h"

namespace nimbo::soundboost {

namespace {

namespace fs = std::filesystem;

// Relative paths are refused before any filesystem check, and a failed status check counts as no
// file instead of throwing.
bool IsFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::path(path).is_absolute() && fs::is_regular_file(fs::path(path), ec);
}

}  // namespace

bool DeviceNamesEngine(platform::Registry& registry, std::string_view device_key) {
  const std::string fx = std::string(audio::kRenderKey) + "\\" + std::string(device_key) + "\\FxProperties";
  // The engine's classes as a render device's FxProperties name them: the
  // pre-mix effect, the post-mix effect and the endpoint effect.
  using namespace engine_contract;
  const std::pair<std::string_view, std::string_view> slots[] = {
      {kFxPreMix, kPreMixClsid}, {kFxPostMix, kPostMixClsid}, {kFxEndpoint, kPostMixClsid}};
  // The first matching slot ends the search; a missing value or another class id moves on to the
  // next slot.
  for (const auto& [slot, clsid] : slots) {
    const auto value = platform::ReadRegText(registry, platform::RegRoot::LocalMachine, fx, std::string(slot));
    if (value && platform::EqualsIgnoreAsciiCase(*value, clsid)) return true;
  }
  return false;
}

std::vector<std::string> EngineLibraryCandidates(platform::Registry& registry) {
  using namespace engine_contract;
  std::vector<std::string> candidates;
  if (auto server = platform::ReadRegText(registry, platform::RegRoot::ClassesRoot,
                                          "CLSID\\" + std::string(kPreMixClsid) + "\\InprocServer32", "")) {
    candidates.push_back(*server);
  }
  if (auto install = platform::ReadRegText(registry, platform::RegRoot::LocalMachine, kEngineKey, kInstallPathValue)) {
    candidates.push_back((fs::path(*install) / kLibraryName).string());
  }
  std::vector<std::string> libraries;
  // Candidates keep their order, so the registered server stays ahead of the install-path file
  // when both survive the check.
  for (std::string& path : candidates) {
    if (IsFile(path)) libraries.push_back(std::move(path));
  }
  return libraries;
}

platform::EngineTarget EngineTargetFromRegistry(platform::Registry& registry) {
  platform::EngineTarget target;
  std::vector<std::string> keys;
  platform::Registry::Key raw = 0;
  if (registry.OpenKey(platform::RegRoot::LocalMachine, audio::kRenderKey, platform::reg_access::kRead, raw) ==
      platform::win_error::kSuccess) {
    const platform::ScopedRegKey key(registry, raw);
    std::string name;
    // The names are collected and the handle closes before any device key is read; enumeration
    // stops at the first failure, so an unopenable render key gives no devices and no libraries.
    for (std::uint32_t i = 0; registry.EnumKey(raw, i, name) == platform::win_error::kSuccess; ++i) {
      keys.push_back(name);
    }
  }
  for (const std::string& device : keys) {
    if (DeviceNamesEngine(registry, device)) target.devices.push_back(device);
  }
  if (!target.devices.empty()) target.libraries = EngineLibraryCandidates(registry);
  return target;
}

}  // namespace nimbo::soundboost
