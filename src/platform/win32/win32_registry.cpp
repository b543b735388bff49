/*
 * Maps the platform registry interface onto the Reg* calls and returns their Win32 status codes. A
 * Key is an integer holding the HKEY, and 0 means none. Every method that takes a Key refuses 0
 * with kInvalidHandle before it calls Windows. Paths pass ValidPath and lose one trailing
 * backslash first.
 */
#include "platform/win32/win32_registry.h"

#include <vector>

#include "platform/win32/win32_util.h"

namespace nimbo::win32 {

namespace {

namespace win_error = platform::win_error;

// A value outside the three listed roots gives nullptr, which is then passed to the Reg* call as
// its root.
HKEY RootKey(platform::RegRoot root) {
  switch (root) {
    case platform::RegRoot::ClassesRoot:
      return HKEY_CLASSES_ROOT;
    case platform::RegRoot::CurrentUser:
      return HKEY_CURRENT_USER;
    case platform::RegRoot::LocalMachine:
      return HKEY_LOCAL_MACHINE;
  }
  return nullptr;
}

// The conversion goes through std::uintptr_t, so a handle round-trips unchanged and a null HKEY is
// Key 0.
HKEY ToHkey(platform::Registry::Key key) { return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(key)); }
platform::Registry::Key FromHkey(HKEY key) {
  return static_cast<platform::Registry::Key>(reinterpret_cast<std::uintptr_t>(key));
}

// The paths every backend refuses alike: an empty level (a leading or a
// doubled backslash) or a level longer than the 255 characters a key name
// may have. A single trailing backslash names the same key.
bool ValidPath(std::string_view path) {
  // Only one backslash is dropped: "A\\" becomes "A\" and then fails on its empty last level.
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return true;
  std::size_t start = 0;
  // For "A\\B" the second level runs from 2 to 2 and is empty, so the path fails. Lengths are
  // counted in UTF-16 units after widening.
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    const std::wstring level = Wide(path.substr(start, end - start));
    if (level.empty() || level.size() > 255) return false;
    start = end + 1;
  }
  return true;
}

std::wstring KeyPath(std::string_view path) {
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return Wide(path);
}

}  // namespace

long Win32Registry::OpenKey(platform::RegRoot root, std::string_view path, std::uint32_t access, Key& key) {
  // Zeroed first, so a failed call never leaves an earlier handle in key.
  key = 0;
  // A malformed path reports kFileNotFound, as a missing key would.
  if (!ValidPath(path)) return win_error::kFileNotFound;
  HKEY opened = nullptr;
  const std::wstring wide = KeyPath(path);
  const LSTATUS rc =
      ::RegOpenKeyExW(RootKey(root), wide.c_str(), 0, static_cast<REGSAM>(access) | KEY_WOW64_64KEY, &opened);
  if (rc == ERROR_SUCCESS) key = FromHkey(opened);
  return rc;
}

long Win32Registry::CreateKey(platform::RegRoot root, std::string_view path, Key& key, bool* created) {
  key = 0;
  // Unlike OpenKey, a malformed path here reports kInvalidParameter.
  if (!ValidPath(path) || (!path.empty() && path.front() == '\\')) return win_error::kInvalidParameter;
  HKEY opened = nullptr;
  DWORD disposition = 0;
  const std::wstring wide = KeyPath(path);
  // A created key is opened with KEY_ALL_ACCESS. created tells a new key apart from an existing
  // one that was opened.
  const LSTATUS rc = ::RegCreateKeyExW(RootKey(root), wide.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &opened, &disposition);
  if (rc == ERROR_SUCCESS) {
    key = FromHkey(opened);
    if (created != nullptr) *created = disposition == REG_CREATED_NEW_KEY;
  }
  return rc;
}

long Win32Registry::CloseKey(Key key) {
  if (key == 0) return win_error::kInvalidHandle;
  return ::RegCloseKey(ToHkey(key));
}

long Win32Registry::SetValue(Key key, std::string_view name, platform::RegType type, const platform::Bytes& data) {
  if (key == 0) return win_error::kInvalidHandle;
  const std::wstring wide = Wide(name);
  // The size must fit the DWORD that RegSetValueExW takes, because the cast below would otherwise
  // cut it.
  if (data.size() > 0xFFFFFFFFu) return win_error::kInvalidParameter;
  return ::RegSetValueExW(ToHkey(key), wide.c_str(), 0, static_cast<DWORD>(type),
                          data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size()));
}

long Win32Registry::QueryValue(Key key, std::string_view name, platform::RegValue& value) {
  if (key == 0) return win_error::kInvalidHandle;
  const std::wstring wide = Wide(name);
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS rc = ::RegQueryValueExW(ToHkey(key), wide.c_str(), nullptr, &type, nullptr, &size);
  // The value may grow between the two calls: ask again until it fits.
  for (int attempt = 0; attempt < 8 && rc == ERROR_SUCCESS; ++attempt) {
    platform::Bytes data(size);
    DWORD got = size;
    rc = ::RegQueryValueExW(ToHkey(key), wide.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &got);
    // got now holds the needed size. For example, size 10 and got 14 mean the next attempt uses a
    // 14-byte buffer.
    if (rc == ERROR_MORE_DATA) {
      size = got;
      rc = ERROR_SUCCESS;
      continue;
    }
    if (rc != ERROR_SUCCESS) break;
    data.resize(got);
    value.type = static_cast<platform::RegType>(type);
    value.data = std::move(data);
    return ERROR_SUCCESS;
  }
  // After 8 attempts that each grew, the result is ERROR_MORE_DATA. A failing first call is
  // returned as it is. value is changed only on success.
  return rc == ERROR_SUCCESS ? static_cast<long>(ERROR_MORE_DATA) : rc;
}

long Win32Registry::DeleteValue(Key key, std::string_view name) {
  if (key == 0) return win_error::kInvalidHandle;
  const std::wstring wide = Wide(name);
  return ::RegDeleteValueW(ToHkey(key), wide.c_str());
}

long Win32Registry::EnumKey(Key key, std::uint32_t index, std::string& name) {
  if (key == 0) return win_error::kInvalidHandle;
  // 256 units hold the longest key name, 255 characters, plus its NUL. On success length excludes
  // the NUL.
  wchar_t buffer[256];
  DWORD length = 256;
  const LSTATUS rc = ::RegEnumKeyExW(ToHkey(key), index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
  if (rc == ERROR_SUCCESS) name = Narrow(std::wstring_view(buffer, length));
  return rc;
}

long Win32Registry::EnumValue(Key key, std::uint32_t index, std::string& name) {
  if (key == 0) return win_error::kInvalidHandle;
  // Value names have at most 16383 characters.
  std::vector<wchar_t> buffer(16384);
  DWORD length = static_cast<DWORD>(buffer.size());
  const LSTATUS rc =
      ::RegEnumValueW(ToHkey(key), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
  if (rc == ERROR_SUCCESS) name = Narrow(std::wstring_view(buffer.data(), length));
  return rc;
}

long Win32Registry::DeleteKey(platform::RegRoot root, std::string_view path) {
  // Stripped before the empty check, so "\" alone also names the root and is refused.
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  // An empty path would name the root itself.
  if (path.empty()) return win_error::kAccessDenied;
  if (!ValidPath(path)) return win_error::kFileNotFound;
  const std::wstring wide = Wide(path);
  // RegDeleteKeyExW (Vista on) names the 64-bit view.
  return ::RegDeleteKeyExW(RootKey(root), wide.c_str(), KEY_WOW64_64KEY, 0);
}

}  // namespace nimbo::win32
