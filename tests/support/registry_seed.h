// Seeding a registry through the platform interface, the way every backend
// takes it (the fake, the posix store, the real registry): the key is made
// when missing, the value written, the key closed again. Header only.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry.h"
#include "platform/text.h"

namespace nimbo::testing {

// Writes one value; tells whether the key could be made and the value set.
inline bool SeedValue(platform::Registry& registry, platform::RegRoot root, std::string_view path,
                      std::string_view name, platform::RegType type, const platform::Bytes& data) {
  platform::Registry::Key key = 0;
  if (registry.CreateKey(root, std::string(path), key) != platform::win_error::kSuccess) return false;
  const bool written = registry.SetValue(key, std::string(name), type, data) == platform::win_error::kSuccess;
  registry.CloseKey(key);
  return written;
}

// A REG_SZ value from UTF-8 text.
inline bool SeedString(platform::Registry& registry, platform::RegRoot root, std::string_view path,
                       std::string_view name, std::string_view text) {
  return SeedValue(registry, root, path, name, platform::RegType::Sz, platform::RegSzBytes(text));
}

}  // namespace nimbo::testing
