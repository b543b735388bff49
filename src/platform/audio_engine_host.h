// What the audio engine is to run on: the render devices that get it and the
// engine library to run there. Program logic decides it (soundboost's
// EngineTargetFromRegistry: the devices whose FxProperties name the engine's
// classes, the library its registration names); the backend that hosts the
// engine only does what it is told.
//
// The host is what puts the engine into the audio path and takes it out,
// asked in intents (AudioEngineHost below). On Windows the system's audio
// service is the host: it reads the FxProperties itself when it starts, so
// engaging is starting it and disengaging is stopping it, through
// platform::Services (soundboost's ServiceAudioEngineHost: program logic, as
// it is the same over the win32 and the fake service managers). On Linux the
// sound-server backend (platform/pulse) is the host: it puts a filter sink
// running the library in front of each device named, and asks the provider
// again whenever devices come and go while the engine is in, so a device
// plugged in later gets it too.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/shell.h"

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

// What an attempt to engage the engine came to.
enum class EngageResult {
  kEngaged,      // the engine is on the devices the target names now
  kNotYet,       // not engaged (a wait ended early): another try may do it
  kUnavailable,  // the host cannot be reached or refuses to come up: trying
                 // again does not help
};

// The engine's place in the audio path, in intents. The waiting calls run
// on a worker thread; `stop` is asked between their steps and ends a wait
// early (null: never).
class AudioEngineHost {
 public:
  using StopRequested = std::function<bool()>;

  virtual ~AudioEngineHost() = default;

  // The engine leaves the audio path together with whatever depends on it,
  // without waiting (Windows: "net stop Audiosrv /y" is launched). kStarted
  // when under way or done, else why not.
  virtual LaunchResult LeaveWithDependents() = 0;
  // The engine leaves the audio path; waits until it has. True when it is
  // out, also when it was out already. Never throws.
  virtual bool Disengage(const StopRequested& stop) = 0;
  // The engine comes (back) on the devices the target names; waits until it
  // has, bringing the host up first when it is down.
  virtual EngageResult Engage(const StopRequested& stop) = 0;
  // Out and back in, all at once, as the close does after putting the
  // devices' own effects back (Windows: the audio service's restart is
  // launched, not waited for). kStarted when under way or done.
  virtual LaunchResult Restart() = 0;
  // Whether the engine is in the audio path as far as the host can tell
  // (Windows: the audio service runs; Linux: a filter sink of ours is in and
  // followed). For diagnostics and tests.
  virtual bool Engaged() = 0;
};

}  // namespace nimbo::platform
