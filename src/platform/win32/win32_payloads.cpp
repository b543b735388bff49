/*
 * Returns a copy of an RCDATA resource from the executable's own module, looked up by name. An
 * empty name, or a resource that is missing or cannot be loaded, gives nullopt.
 */
#include "platform/win32/win32_payloads.h"

#include "platform/win32/win32_util.h"

namespace nimbo::win32 {

std::optional<std::string> Win32Payloads::Find(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const HMODULE module = ::GetModuleHandleW(nullptr);
  const std::wstring wide = Wide(name);
  const HRSRC resource = ::FindResourceW(module, wide.c_str(), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (resource == nullptr) return std::nullopt;
  const DWORD size = ::SizeofResource(module, resource);
  const HGLOBAL loaded = ::LoadResource(module, resource);
  if (loaded == nullptr) return std::nullopt;
  const void* data = ::LockResource(loaded);
  // A null pointer is accepted only for a zero-size resource, which then yields an empty string.
  if (data == nullptr && size > 0) return std::nullopt;
  return std::string(static_cast<const char*>(data), size);
}

}  // namespace nimbo::win32
