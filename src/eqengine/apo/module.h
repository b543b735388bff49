// What the whole engine library shares: its module handle, the count of live
// objects and server locks behind DllCanUnloadNow, the classes it serves and
// where its log lines go.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string_view>

namespace nimbo::platform {
class Registry;
}

namespace nimbo::eqengine::apo {

// The engine's classes (text forms: kPreMixClsid and kPostMixClsid).
inline constexpr GUID kPreMixClassId = {0xeacd2258, 0xfcac, 0x4ff4, {0xb3, 0x6d, 0x41, 0x9e, 0x92, 0x4a, 0x6d, 0x79}};
inline constexpr GUID kPostMixClassId = {0xec1cc9ce, 0xfaed, 0x4822, {0x82, 0x8a, 0x82, 0xa8, 0x1a, 0x6f, 0x01, 0x8f}};

HMODULE ModuleHandle();
// The library's own file, as LoadLibrary found it.
std::filesystem::path ModulePath();

// Every object handed out (effects, class factories while referenced) and
// every IClassFactory::LockServer(TRUE) keeps the library loaded.
void AddModuleReference();
void ReleaseModuleReference();
bool ModuleInUse();

// The engine's own log: "MivexEqualizer.log" in the temporary folder of the
// account the audio service runs as, started over past 1 MiB. With the engine
// key's "EnableTrace" set to "true" the lines also go to the debugger output;
// otherwise the library writes nowhere else. Reads the setting from `registry`
// and routes the engine's log there; cheap to call again.
void ConfigureLog(platform::Registry& registry);
std::filesystem::path LogFilePath();

}  // namespace nimbo::eqengine::apo
