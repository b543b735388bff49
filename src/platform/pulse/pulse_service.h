// The audio engine's host on Linux. On Windows, "Audiosrv" is stopped and
// started so that the audio engine loads the effect classes the render
// devices name. Here the user's own sound server (started by the desktop
// login: PulseAudio, or PipeWire's pulse server) is never stopped: what
// comes and goes is the engine's place in it. Disengaging takes every filter
// sink of ours out of the audio path (the default and the streams go back to
// the devices); engaging puts one in front of every device the program's
// engine target names (see platform/audio_engine_host.h and filter_sinks.h),
// and while any is in place a follower keeps that true as devices come and go
// (asking the target again), and keeps the registry's device keys in step
// with the server's devices.
//
// When no sound server answers at all, engaging runs
//   NIMBO_AUDIO_SERVICE_START  default "pulseaudio --start"
// (the server's own command, no shell in between: split like every command
// line of the program, platform::ParseWindowsArguments, and run by the posix
// backend's process runner) and waits for it to answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio_engine_host.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace nimbo::pulse {

// The registry the engine's host reads the devices' FxProperties and the
// engine's registration from, and mirrors the devices into. Unset (null): a
// registry store of its own, the one the environment names, as every
// process of the user shares it. Set once at start, before any use.
void SetAudioServiceRegistry(platform::Registry* registry);

// The program's rules of which devices get the engine and which library it
// runs, asked with the registry above on every start and follow. Unset: no
// device gets the engine. Set once at start, before any use.
void SetEngineTargetProvider(platform::EngineTargetProvider provider);

// At the start of a run, before it has put the engine anywhere: the filter
// sinks of ours that an earlier run left in the server (it was killed, or
// the session ended under it) go, and the default they took comes back, so
// they do not outlive the engine library that the close of a run deletes.
// The caller holds the session's sound-boost lock, so no other process of
// the program has the engine in the audio path. Nothing happens while this
// process has the engine in.
void TakeOutLeftoverFilterSinks();

// The engine's host on Linux (platform::AudioEngineHost), over the user's
// sound server. Every instance shares this process's one state (the follower);
// the calls are serialised.
//   LeaveWithDependents  the engine leaves the audio path now (the sound
//                        server has no dependents of ours); kNotFound when
//                        no server answers.
//   Disengage            the same, waiting; true also without a server (there
//                        is no audio path to leave).
//   Engage               the engine in front of the devices the target names,
//                        starting the sound server first when none answers;
//                        kUnavailable when it cannot be started.
//   Restart              out and back in, done before it returns (the program
//                        may exit right after); kNotFound without a server.
//   Engaged              the follower keeps filter sinks in step (some device
//                        has the engine).
class PulseEngineHost final : public platform::AudioEngineHost {
 public:
  platform::LaunchResult LeaveWithDependents() override;
  bool Disengage(const StopRequested& stop) override;
  platform::EngageResult Engage(const StopRequested& stop) override;
  platform::LaunchResult Restart() override;
  bool Engaged() override;
};

}  // namespace nimbo::pulse
