// Registering and unregistering a COM server library.
#pragma once

#include <filesystem>

namespace nimbo::common {

// ---- COM server registration ----

// Loads the library and calls DllRegisterServer (install true) or
// DllUnregisterServer; true only when the entry exists and returns S_OK.
bool RegisterServerDll(const std::filesystem::path& dll, bool install);

}  // namespace nimbo::common
