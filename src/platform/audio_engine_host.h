// What the audio engine is to run on: the render devices that get it and the
// engine library to run there. Program logic decides it (soundboost's
// EngineTargetFromRegistry: the devices whose FxProperties name the engine's
// classes, the library its registration names); the backend that hosts the
// engine only does what it is told.
//
// On Windows the system's audio service is the host: it reads the
// FxProperties itself when it starts, so the program's part is restarting it
// through platform::Services. On Linux the sound-server backend
// (platform/pulse) puts a filter sink running the library in front of each
// device named, and asks the provider again whenever devices come and go
// while the engine is in, so a device plugged in later gets it too.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace nimbo::platform {

struct EngineTarget {
  // The render devices, by their key name under the registry's render
  // devices ("{0.0.0.00000000}.{...}" on Windows, the sink's id on Linux).
  std::vector<std::string> devices;
  // The engine library's absolute path, best first: existing files only. The
  // host takes the first it can use.
  std::vector<std::string> libraries;
};

// The target as `registry` describes it now. Called from the host's own
// threads: it must only read the registry it is handed.
using EngineTargetProvider = std::function<EngineTarget(Registry& registry)>;

}  // namespace nimbo::platform
