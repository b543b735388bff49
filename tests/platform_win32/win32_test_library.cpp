// A stand-in for an in-process COM server: registration succeeds, the
// removal reports a failure HRESULT.
#include <cstdint>

extern "C" {

__declspec(dllexport) std::int32_t DllRegisterServer() { return 0; }
__declspec(dllexport) std::int32_t DllUnregisterServer() {
  return static_cast<std::int32_t>(0x80004005u);  // E_FAIL
}

}
