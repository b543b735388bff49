// Writing and deleting registry values and keys through the platform's
// registry (key paths use "\"; an empty value name is the default value).
// Each returns a plain result; errors are logged, never thrown.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/registry.h"

namespace nimbo::common {

using platform::RegRoot;

// ---- Registry (key paths use "\"; an empty value name is the default value) ----

// REG_SZ: the text plus one NUL, as UTF-16LE. Opens the key for writing or
// creates it with every missing level.
bool RegWriteStr(RegRoot root, std::string_view key, std::string_view name, std::string_view value);
// REG_DWORD: 4 bytes little-endian.
bool RegWriteInt(RegRoot root, std::string_view key, std::string_view name, std::int32_t value);
// REG_MULTI_SZ: the text plus one NUL. The caller's text already holds a NUL
// after every element, so "X\0" (2 characters) stores 6 bytes.
bool RegWriteMultiStr(RegRoot root, std::string_view key, std::string_view name, std::string_view value);
// Deletes the key (with recursive, its subkeys first). A key directly below
// a root (no "\" in the path) is never deleted.
bool RegDeleteKeyTree(RegRoot root, std::string_view key, bool recursive);
// Deletes one value; false when the key cannot be opened or the value is missing.
bool RegDeleteValueDirect(RegRoot root, std::string_view key, std::string_view name);
// Deletes one value, creating the key when it is missing (it is left empty).
bool DeleteRegistryValue(RegRoot root, std::string_view key, std::string_view name);
// The key can be opened for writing in the 64-bit view.
bool RegKeyExists(RegRoot root, std::string_view key);

}  // namespace nimbo::common
