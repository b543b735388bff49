#include "common/server_dll.h"

#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace nimbo::common {

// ---- COM server registration ----

bool RegisterServerDll(const std::filesystem::path& dll, bool install) {
  platform::Libraries* libraries = platform::Sys().libraries;
  if (libraries == nullptr) return false;
  const std::unique_ptr<platform::LoadedLibrary> library = libraries->Load(dll);
  if (!library) return false;
  std::int32_t hr = platform::hresult::kFail;
  if (!library->CallHresultEntry(install ? "DllRegisterServer" : "DllUnregisterServer", hr)) return false;
  return hr == platform::hresult::kOk;
}

}  // namespace nimbo::common
