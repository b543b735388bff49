#include "common/registry_edit.h"

#include <exception>
#include <string>

#include "common/debug_log.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace nimbo::common {

namespace {

using platform::Bytes;
using platform::Registry;
using platform::RegType;
using platform::ScopedRegKey;
namespace win_error = platform::win_error;
namespace reg_access = platform::reg_access;

// Opens root\key for setting values, creating it (every missing level) when
// the open fails. An unopened key comes back empty.
ScopedRegKey OpenForWrite(Registry& registry, RegRoot root, std::string_view key) {
  Registry::Key handle = 0;
  if (registry.OpenKey(root, key, reg_access::kSetValue, handle) != win_error::kSuccess) {
    handle = 0;
    if (registry.CreateKey(root, key, handle) != win_error::kSuccess) return {};
  }
  return ScopedRegKey(registry, handle);
}

bool WriteValue(RegRoot root, std::string_view key, std::string_view name, RegType type,
                const Bytes& data) {
  Registry& registry = *platform::Sys().registry;
  const ScopedRegKey handle = OpenForWrite(registry, root, key);
  if (!handle) return false;
  return registry.SetValue(handle.get(), name, type, data) == win_error::kSuccess;
}

}  // namespace

// ---- Registry ----

bool RegWriteStr(RegRoot root, std::string_view key, std::string_view name, std::string_view value) {
  try {
    return WriteValue(root, key, name, RegType::Sz, platform::RegSzBytes(value));
  } catch (const std::exception& e) {
    WriteDebugLog(true, std::string("RegWriteStr : ") + e.what());
    return false;
  }
}

bool RegWriteInt(RegRoot root, std::string_view key, std::string_view name, std::int32_t value) {
  try {
    const auto u = static_cast<std::uint32_t>(value);
    const Bytes data = {static_cast<std::uint8_t>(u & 0xFF), static_cast<std::uint8_t>((u >> 8) & 0xFF),
                        static_cast<std::uint8_t>((u >> 16) & 0xFF),
                        static_cast<std::uint8_t>((u >> 24) & 0xFF)};
    return WriteValue(root, key, name, RegType::Dword, data);
  } catch (const std::exception& e) {
    WriteDebugLog(true, std::string("RegWriteInt : ") + e.what());
    return false;
  }
}

bool RegWriteMultiStr(RegRoot root, std::string_view key, std::string_view name, std::string_view value) {
  return WriteValue(root, key, name, RegType::MultiSz, platform::RegSzBytes(value));
}

bool RegDeleteKeyTree(RegRoot root, std::string_view key, bool recursive) {
  if (key.find('\\') == std::string_view::npos) return false;
  Registry& registry = *platform::Sys().registry;
  Registry::Key raw = 0;
  const long opened = registry.OpenKey(root, key, reg_access::kWrite | reg_access::kEnumerateSubKeys, raw);
  ScopedRegKey handle(registry, opened == win_error::kSuccess ? raw : 0);
  if (!recursive) {
    handle.Reset();
    return registry.DeleteKey(root, key) == win_error::kSuccess;
  }
  if (!handle) return false;
  while (true) {
    std::string child;
    const long result = registry.EnumKey(handle.get(), 0, child);
    if (result == win_error::kNoMoreItems) {
      handle.Reset();
      return registry.DeleteKey(root, key) == win_error::kSuccess;
    }
    if (result != win_error::kSuccess) return false;
    // The deleted child moves the next one to index 0; a child that cannot be
    // deleted stops the walk with its later siblings in place.
    if (!RegDeleteKeyTree(root, std::string(key) + "\\" + child, true)) return false;
  }
}

bool RegDeleteValueDirect(RegRoot root, std::string_view key, std::string_view name) {
  Registry& registry = *platform::Sys().registry;
  Registry::Key raw = 0;
  if (registry.OpenKey(root, key, reg_access::kSetValue, raw) != win_error::kSuccess) return false;
  const ScopedRegKey handle(registry, raw);
  return registry.DeleteValue(handle.get(), name) == win_error::kSuccess;
}

bool DeleteRegistryValue(RegRoot root, std::string_view key, std::string_view name) {
  try {
    Registry& registry = *platform::Sys().registry;
    Registry::Key raw = 0;
    if (registry.CreateKey(root, key, raw) != win_error::kSuccess) return false;
    const ScopedRegKey handle(registry, raw);
    return registry.DeleteValue(handle.get(), name) == win_error::kSuccess;
  } catch (const std::exception& e) {
    WriteDebugLog(false, [&] { return std::string("Reg_Delete_Balue : ") + e.what(); });
    return false;
  }
}

bool RegKeyExists(RegRoot root, std::string_view key) {
  Registry& registry = *platform::Sys().registry;
  Registry::Key raw = 0;
  if (registry.OpenKey(root, key, reg_access::kSetValue | reg_access::kWow64_64Key, raw) !=
      win_error::kSuccess) {
    return false;
  }
  registry.CloseKey(raw);
  return true;
}

}  // namespace nimbo::common
