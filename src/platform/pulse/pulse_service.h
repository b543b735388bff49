// The audio service on Linux: "Audiosrv" is the PulseAudio daemon. Stop,
// start and status run the daemon's own commands (no shell in between); the
// commands can be replaced by settings so tests drive a private daemon:
//   NIMBO_AUDIO_SERVICE_START  default "pulseaudio --start"
//   NIMBO_AUDIO_SERVICE_STOP   default "pulseaudio --kill"
//   NIMBO_AUDIO_SERVICE_CHECK  default "pulseaudio --check" (exit 0: running)
#pragma once

#include <string>
#include <vector>

#include "platform/service.h"

namespace nimbo::pulse {

// Splits a command setting into arguments at blanks; double quotes group.
std::vector<std::string> SplitCommand(const std::string& command);
// Runs a program with its arguments and waits; the exit code, or -1 when it
// could not be started.
int RunAndWait(const std::vector<std::string>& argv);

class PulseServices final : public platform::Services {
 public:
  std::unique_ptr<platform::ServiceManager> Connect(const std::string& machine, std::uint32_t access,
                                                    long& error) override;
  // The stop command, then (when it succeeded) the start command, in a
  // detached thread: not waited on, as on Windows. 42 when started.
  std::intptr_t RestartAudioService() override;
  // The stop command (PulseAudio has no dependent services), not waited on.
  std::intptr_t StopAudioServiceAndDependents() override;
};

}  // namespace nimbo::pulse
