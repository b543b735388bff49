// The registry, shaped after the Reg* API of advapi32.
//
// Names are UTF-8 in this interface; value data is raw bytes exactly as the
// Windows registry stores them (REG_SZ: UTF-16LE including its terminating NUL,
// REG_DWORD: 4 bytes little-endian, ...), so byte counts such as "(length + 1)
// x 2" hold on every backend. Key and value names compare case-insensitively
// and keep the case they were created with. Every call returns a Windows error
// code (platform::win_error).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace nimbo::platform {

enum class RegRoot { ClassesRoot, CurrentUser, LocalMachine };

// Text of a root as the registry editor writes it ("HKEY_LOCAL_MACHINE").
std::string_view RegRootName(RegRoot root);

enum class RegType : std::uint32_t {
  None = 0,       // REG_NONE
  Sz = 1,         // REG_SZ
  ExpandSz = 2,   // REG_EXPAND_SZ
  Binary = 3,     // REG_BINARY
  Dword = 4,      // REG_DWORD
  MultiSz = 7,    // REG_MULTI_SZ
  Qword = 11,     // REG_QWORD
};

// Access rights (winnt.h values). Backends that do not model rights accept any.
namespace reg_access {
inline constexpr std::uint32_t kQueryValue = 0x0001;       // KEY_QUERY_VALUE
inline constexpr std::uint32_t kSetValue = 0x0002;         // KEY_SET_VALUE
inline constexpr std::uint32_t kCreateSubKey = 0x0004;     // KEY_CREATE_SUB_KEY
inline constexpr std::uint32_t kEnumerateSubKeys = 0x0008; // KEY_ENUMERATE_SUB_KEYS
inline constexpr std::uint32_t kWow64_64Key = 0x0100;      // KEY_WOW64_64KEY
inline constexpr std::uint32_t kRead = 0x20019;            // KEY_READ
inline constexpr std::uint32_t kWrite = 0x20006;           // KEY_WRITE
inline constexpr std::uint32_t kAllAccess = 0xF003F;       // KEY_ALL_ACCESS
}  // namespace reg_access

struct RegValue {
  RegType type = RegType::None;
  Bytes data;
  friend bool operator==(const RegValue&, const RegValue&) = default;
};

class Registry {
 public:
  // Opaque open-key handle; 0 is never a valid handle.
  using Key = std::uint64_t;

  virtual ~Registry() = default;

  // RegOpenKeyExW(root, path, 0, access, &key). An empty path opens the root.
  virtual long OpenKey(RegRoot root, std::string_view path, std::uint32_t access, Key& key) = 0;
  // RegCreateKeyExW(root, path, ..., KEY_ALL_ACCESS, ...): opens the key, creating
  // every missing level. `created` tells whether the last level was new.
  virtual long CreateKey(RegRoot root, std::string_view path, Key& key, bool* created = nullptr) = 0;
  // RegCloseKey.
  virtual long CloseKey(Key key) = 0;

  // RegSetValueExW. An empty name is the key's default value.
  virtual long SetValue(Key key, std::string_view name, RegType type, const Bytes& data) = 0;
  // RegQueryValueExW; kFileNotFound when the value is missing.
  virtual long QueryValue(Key key, std::string_view name, RegValue& value) = 0;
  // RegDeleteValueW; kFileNotFound when the value is missing.
  virtual long DeleteValue(Key key, std::string_view name) = 0;
  // RegEnumKeyExW: the subkey name at index, kNoMoreItems past the end.
  // Subkeys enumerate in case-insensitive alphabetical order, as Windows does.
  virtual long EnumKey(Key key, std::uint32_t index, std::string& name) = 0;
  // RegEnumValueW: the value name at index (creation order), kNoMoreItems past the end.
  virtual long EnumValue(Key key, std::uint32_t index, std::string& name) = 0;

  // RegDeleteKeyW(root, path): deletes one key. Fails with kAccessDenied while
  // the key has subkeys, kFileNotFound when it is missing. Never deletes a root.
  virtual long DeleteKey(RegRoot root, std::string_view path) = 0;
};

// Closes the key when it goes out of scope.
class ScopedRegKey {
 public:
  ScopedRegKey() = default;
  ScopedRegKey(Registry& registry, Registry::Key key) : registry_(&registry), key_(key) {}
  ScopedRegKey(const ScopedRegKey&) = delete;
  ScopedRegKey& operator=(const ScopedRegKey&) = delete;
  ScopedRegKey(ScopedRegKey&& other) noexcept : registry_(other.registry_), key_(other.key_) {
    other.key_ = 0;
  }
  ScopedRegKey& operator=(ScopedRegKey&& other) noexcept {
    if (this != &other) {
      Reset();
      registry_ = other.registry_;
      key_ = other.key_;
      other.key_ = 0;
    }
    return *this;
  }
  ~ScopedRegKey() { Reset(); }

  Registry::Key get() const { return key_; }
  explicit operator bool() const { return key_ != 0; }
  void Reset() {
    if (registry_ != nullptr && key_ != 0) registry_->CloseKey(key_);
    key_ = 0;
  }

 private:
  Registry* registry_ = nullptr;
  Registry::Key key_ = 0;
};

// The text of a REG_SZ or REG_EXPAND_SZ value (not expanded) of root\path,
// opened with `access`; nothing when the key or the value is missing or the
// value is of another kind.
std::optional<std::string> ReadRegText(Registry& registry, RegRoot root, std::string_view path,
                                       std::string_view name, std::uint32_t access = reg_access::kRead);

}  // namespace nimbo::platform
