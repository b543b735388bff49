// The Reg* call layer over a Store: open-key handles, access rights and the
// Windows error codes of each call. The fake and the posix backend both answer
// platform::Registry through this; they differ only in where the Store lives.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/registry/store.h"

namespace nimbo::registry {

class Handles {
 public:
  using HKey = platform::Registry::Key;

  struct Open {
    RegRoot root = RegRoot::CurrentUser;
    std::string path;  // canonical: components joined by '\', as the caller spelled them
    std::uint64_t id = 0;
    std::uint32_t access = 0;
  };

  // Each call mirrors the platform::Registry call of the same name.
  long OpenKey(Store& store, RegRoot root, std::string_view path, std::uint32_t access, HKey& key);
  long CreateKey(Store& store, RegRoot root, std::string_view path, HKey& key, bool* created);
  long CloseKey(HKey key);
  long SetValue(Store& store, HKey key, std::string_view name, RegType type, const Bytes& data);
  long QueryValue(Store& store, HKey key, std::string_view name, RegValue& value);
  long DeleteValue(Store& store, HKey key, std::string_view name);
  long EnumKey(Store& store, HKey key, std::uint32_t index, std::string& name);
  long EnumValue(Store& store, HKey key, std::uint32_t index, std::string& name);
  long DeleteKey(Store& store, RegRoot root, std::string_view path);

  // The handle's record, nullptr for an unknown handle.
  const Open* Find(HKey key) const;
  std::size_t open_count() const { return open_.size(); }

 private:
  // The key behind a handle: kInvalidHandle, kKeyDeleted or kAccessDenied
  // (when `needed` rights are missing) on failure.
  long Resolve(Store& store, HKey key, std::uint32_t needed, Key*& out);
  HKey Add(RegRoot root, std::string path, std::uint64_t id, std::uint32_t access);

  std::map<HKey, Open> open_;
  HKey next_ = 0x1000;
};

}  // namespace nimbo::registry
