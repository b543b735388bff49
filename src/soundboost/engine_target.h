// Which render devices get the engine and which library it runs: the rules of
// the engine's registration, kept with the rest of the sound boost rather than
// in a backend (see platform/audio_engine_host.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_engine_host.h"
#include "platform/registry.h"

namespace nimbo::soundboost {

// Whether the render device under the registry's render devices named
// `device_key` has FxProperties naming the engine's pre-mix class (pre-mix
// slot) or its post-mix class (post-mix or endpoint slot). Class ids compare
// without regard to case.
bool DeviceNamesEngine(platform::Registry& registry, std::string_view device_key);

// The engine library, best first: the file the pre-mix class's
// InprocServer32 names, then the library's file name in the engine key's
// InstallPath. Only absolute paths of existing files.
std::vector<std::string> EngineLibraryCandidates(platform::Registry& registry);

// Every render device that names the engine, and the library candidates.
platform::EngineTarget EngineTargetFromRegistry(platform::Registry& registry);

}  // namespace nimbo::soundboost
