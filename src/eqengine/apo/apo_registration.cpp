#include "eqengine/apo/apo_registration.h"

#include <string>

#include "eqengine/config.h"
#include "eqengine/registration.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/types.h"

namespace nimbo::eqengine::apo {

namespace {

using platform::RegRoot;
using platform::Registry;
using platform::RegType;
namespace win_error = platform::win_error;

platform::Bytes DwordData(std::uint32_t value) {
  platform::Bytes data(4);
  for (std::size_t i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
  return data;
}

bool WriteApoKey(Registry& registry, std::string_view clsid) {
  Registry::Key raw = 0;
  const std::string path = std::string(kApoKeyPath) + "\\" + std::string(clsid);
  if (registry.CreateKey(RegRoot::ClassesRoot, path, raw) != win_error::kSuccess) return false;
  const platform::ScopedRegKey key(registry, raw);
  const auto dword = [&](std::string_view name, std::uint32_t value) {
    return registry.SetValue(key.get(), name, RegType::Dword, DwordData(value)) == win_error::kSuccess;
  };
  const auto text = [&](std::string_view name, std::string_view value) {
    return registry.SetValue(key.get(), name, RegType::Sz, platform::RegSzBytes(value)) == win_error::kSuccess;
  };
  return text("FriendlyName", kApoFriendlyName) && dword("MajorVersion", 1) && dword("MinorVersion", 0) &&
         dword("Flags", kApoFlags) && dword("MinInputConnections", 1) && dword("MaxInputConnections", 1) &&
         dword("MinOutputConnections", 1) && dword("MaxOutputConnections", 1) &&
         dword("MaxInstances", 0xFFFFFFFFu) && dword("NumAPOInterfaces", 1) && text("APOInterface0", kApoInterfaceId);
}

// Deletes the key when it has no subkey and no value. True when it is gone
// or stays for a good reason (not empty); false when deleting failed.
bool DeleteIfEmpty(Registry& registry, RegRoot root, std::string_view path) {
  Registry::Key raw = 0;
  const long opened = registry.OpenKey(root, path, platform::reg_access::kRead, raw);
  if (opened == win_error::kFileNotFound) return true;
  if (opened != win_error::kSuccess) return false;
  bool empty = false;
  {
    const platform::ScopedRegKey key(registry, raw);
    std::string name;
    empty = registry.EnumKey(key.get(), 0, name) == win_error::kNoMoreItems &&
            registry.EnumValue(key.get(), 0, name) == win_error::kNoMoreItems;
  }
  if (!empty) return true;
  const long deleted = registry.DeleteKey(root, path);
  return deleted == win_error::kSuccess || deleted == win_error::kFileNotFound;
}

bool DeleteApoKey(Registry& registry, std::string_view clsid) {
  const long deleted = registry.DeleteKey(RegRoot::ClassesRoot, std::string(kApoKeyPath) + "\\" + std::string(clsid));
  return deleted == win_error::kSuccess || deleted == win_error::kFileNotFound;
}

}  // namespace

std::int32_t RegisterApoKeys(Registry& registry) {
  if (!WriteApoKey(registry, kPreMixClsid) || !WriteApoKey(registry, kPostMixClsid)) return kSelfRegErrorClass;
  return platform::hresult::kOk;
}

std::int32_t UnregisterApoKeys(Registry& registry) {
  const bool pre = DeleteApoKey(registry, kPreMixClsid);
  const bool post = DeleteApoKey(registry, kPostMixClsid);
  // Shared parents and the engine key go only when nothing else lives there;
  // failing to remove one of those is no failure of ours.
  DeleteIfEmpty(registry, RegRoot::ClassesRoot, kApoKeyPath);
  DeleteIfEmpty(registry, RegRoot::ClassesRoot, "AudioEngine");
  DeleteIfEmpty(registry, RegRoot::LocalMachine, kChildApoKey);
  DeleteIfEmpty(registry, RegRoot::LocalMachine, kEngineKey);
  return pre && post ? platform::hresult::kOk : kSelfRegErrorClass;
}

}  // namespace nimbo::eqengine::apo
