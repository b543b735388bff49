// Writes a string value into any registry store (the fake's or a real one),
// creating its key: for tests and benchmarks that prepare a store another
// process reads.
#pragma once

#include <string>

#include "platform/registry.h"

namespace nimbo::testing {

inline bool PutRegistryString(platform::Registry& registry, platform::RegRoot root, const std::string& path,
                              const std::string& name, const std::string& value) {
  platform::Registry::Key key = 0;
  if (registry.CreateKey(root, path, key) != platform::win_error::kSuccess) return false;
  const bool written =
      registry.SetValue(key, name, platform::RegType::Sz, platform::RegSzBytes(value)) == platform::win_error::kSuccess;
  registry.CloseKey(key);
  return written;
}

}  // namespace nimbo::testing
