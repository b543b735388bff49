// The audio service on Linux. On Windows, "Audiosrv" is stopped and started
// so that the audio engine loads the effect classes the render devices name.
// Here the user's own sound server (started by the desktop login: PulseAudio,
// or PipeWire's pulse server) is never stopped: what stops and starts is the
// engine's place in it. Stopping takes every filter sink of ours out of the
// audio path (the default and the streams go back to the devices); starting
// puts one in front of every device the program's engine target names (see
// platform/audio_engine_host.h and filter_sinks.h), and while any is in place
// a follower keeps that true as devices come and go (asking the target again),
// and keeps the registry's device keys in step with the server's devices.
//
// When no sound server answers at all, starting runs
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
#include "platform/service.h"

namespace nimbo::pulse {

// The registry the audio service reads the devices' FxProperties and the
// engine's registration from, and mirrors the devices into. Unset (null): a
// registry store of its own, the one the environment names, as every
// process of the user shares it. Set once at start, before any use.
void SetAudioServiceRegistry(platform::Registry* registry);

// The program's rules of which devices get the engine and which library it
// runs, asked with the registry above on every start and follow. Unset: no
// device gets the engine. Set once at start, before any use.
void SetEngineTargetProvider(platform::EngineTargetProvider provider);

// "Restart the audio service", all at once: the engine leaves the audio
// path and comes back on the devices that name it now. Waits until done
// (a few server round trips), so it is complete when the program exits
// right after. kStarted when it was done; kNotFound when no sound server
// answers.
platform::LaunchResult RestartAudioService();

// "Stop the audio service and its dependents": the engine leaves the audio
// path (the sound server has no dependents of ours). kStarted when done or
// already out; kNotFound when no sound server answers.
platform::LaunchResult StopAudioServiceWithDependents();

// At the start of a run, before it has put the engine anywhere: the filter
// sinks of ours that an earlier run left in the server (it was killed, or
// the session ended under it) go, and the default they took comes back, so
// they do not outlive the engine library that the close of a run deletes.
// The caller holds the session's sound-boost lock, so no other process of
// the program has the engine in the audio path. Nothing happens while this
// process has the engine in.
void TakeOutLeftoverFilterSinks();

// Whether the follower keeps the filter sinks in step (the engine is in the
// audio path). For tests and diagnostics.
bool AudioServiceFollowing();

class PulseServices final : public platform::Services {
 public:
  std::unique_ptr<platform::ServiceManager> Connect(const std::string& machine, std::uint32_t access,
                                                    platform::Error& error) override;
  // The close's "restart the audio service" (pulse::RestartAudioService).
  platform::LaunchResult RestartAudioService() override { return pulse::RestartAudioService(); }
  // pulse::StopAudioServiceWithDependents.
  platform::LaunchResult StopAudioServiceAndDependents() override { return pulse::StopAudioServiceWithDependents(); }
};

}  // namespace nimbo::pulse
