// What the engine library writes when it registers itself as an in-process
// server (DllRegisterServer) and removes when it unregisters: its two classes,
// the pre-mix and the post-mix effect, each with its InprocServer32 entry, and
// the engine key under which the launcher keeps the per-device records.
#pragma once

#include <cstdint>
#include <string_view>

#include "eqengine/engine_contract.h"

namespace nimbo::platform {
class Registry;
}

namespace nimbo::eqengine {

using engine_contract::kChildApoKey;
using engine_contract::kPostMixClassName;
using engine_contract::kPostMixClsid;
using engine_contract::kPreMixClassName;
using engine_contract::kPreMixClsid;

// SELFREG_E_CLASS: the classes could not be registered.
inline constexpr std::int32_t kSelfRegErrorClass = static_cast<std::int32_t>(0x80040201);

// Writes under HKEY_CLASSES_ROOT, post-mix class first:
//   CLSID\{clsid}                  (default) = class name
//   CLSID\{clsid}\InprocServer32   (default) = library_path, ThreadingModel = "Both"
// and makes sure HKEY_LOCAL_MACHINE\SOFTWARE\MivexEqualizer\Child APOs exists
// (values the launcher put under the engine key stay untouched).
// S_OK, or kSelfRegErrorClass when a write is refused.
std::int32_t RegisterEngineClasses(platform::Registry& registry, std::string_view library_path);

// Deletes both CLSID trees under HKEY_CLASSES_ROOT. Keys that are already gone
// are no error. The engine key is left to the launcher, whose teardown removes
// it with the per-device records it wrote there. S_OK, or kSelfRegErrorClass
// when a key exists but cannot be deleted.
std::int32_t UnregisterEngineClasses(platform::Registry& registry);

}  // namespace nimbo::eqengine
