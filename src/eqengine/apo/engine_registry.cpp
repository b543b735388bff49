#include "eqengine/apo/engine_registry.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace nimbo::eqengine::apo {

namespace {

using platform::RegRoot;

HKEY RootHandle(RegRoot root) {
  switch (root) {
    case RegRoot::ClassesRoot:
      return HKEY_CLASSES_ROOT;
    case RegRoot::CurrentUser:
      return HKEY_CURRENT_USER;
    case RegRoot::LocalMachine:
      return HKEY_LOCAL_MACHINE;
  }
  return HKEY_LOCAL_MACHINE;
}

std::wstring Wide(std::string_view utf8) {
  const std::u16string wide = platform::Utf8ToUtf16(utf8);
  return std::wstring(wide.begin(), wide.end());
}

std::string Narrow(const wchar_t* text, std::size_t length) {
  return platform::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

HKEY Handle(platform::Registry::Key key) { return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(key)); }

platform::Registry::Key FromHandle(HKEY key) {
  return static_cast<platform::Registry::Key>(reinterpret_cast<std::uintptr_t>(key));
}

}  // namespace

long EngineRegistry::OpenKey(RegRoot root, std::string_view path, std::uint32_t access, Key& key) {
  HKEY opened = nullptr;
  const long result =
      RegOpenKeyExW(RootHandle(root), Wide(path).c_str(), 0, static_cast<REGSAM>(access) | KEY_WOW64_64KEY, &opened);
  key = result == ERROR_SUCCESS ? FromHandle(opened) : 0;
  return result;
}

long EngineRegistry::CreateKey(RegRoot root, std::string_view path, Key& key, bool* created) {
  HKEY opened = nullptr;
  DWORD disposition = 0;
  const long result = RegCreateKeyExW(RootHandle(root), Wide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &opened, &disposition);
  key = result == ERROR_SUCCESS ? FromHandle(opened) : 0;
  if (created != nullptr) *created = result == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY;
  return result;
}

long EngineRegistry::CloseKey(Key key) { return RegCloseKey(Handle(key)); }

long EngineRegistry::SetValue(Key key, std::string_view name, platform::RegType type, const platform::Bytes& data) {
  return RegSetValueExW(Handle(key), Wide(name).c_str(), 0, static_cast<DWORD>(type),
                        reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
}

long EngineRegistry::QueryValue(Key key, std::string_view name, platform::RegValue& value) {
  const std::wstring wide = Wide(name);
  // The size may change between the two calls when another process writes
  // the value; try again then.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = 0;
    DWORD size = 0;
    long result = RegQueryValueExW(Handle(key), wide.c_str(), nullptr, &type, nullptr, &size);
    if (result != ERROR_SUCCESS) return result;
    platform::Bytes data(size);
    result = RegQueryValueExW(Handle(key), wide.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS) return result;
    data.resize(size);
    value.type = static_cast<platform::RegType>(type);
    value.data = std::move(data);
    return ERROR_SUCCESS;
  }
  return ERROR_MORE_DATA;
}

long EngineRegistry::DeleteValue(Key key, std::string_view name) {
  return RegDeleteValueW(Handle(key), Wide(name).c_str());
}

long EngineRegistry::EnumKey(Key key, std::uint32_t index, std::string& name) {
  wchar_t buffer[256];  // key names are at most 255 characters
  DWORD length = 256;
  const long result = RegEnumKeyExW(Handle(key), index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
  if (result == ERROR_SUCCESS) name = Narrow(buffer, length);
  return result;
}

long EngineRegistry::EnumValue(Key key, std::uint32_t index, std::string& name) {
  std::vector<wchar_t> buffer(16384);  // value names are at most 16383 characters
  DWORD length = static_cast<DWORD>(buffer.size());
  const long result = RegEnumValueW(Handle(key), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
  if (result == ERROR_SUCCESS) name = Narrow(buffer.data(), length);
  return result;
}

long EngineRegistry::DeleteKey(RegRoot root, std::string_view path) {
  if (path.empty()) return ERROR_ACCESS_DENIED;  // never a root
  return RegDeleteKeyExW(RootHandle(root), Wide(path).c_str(), KEY_WOW64_64KEY, 0);
}

}  // namespace nimbo::eqengine::apo
