// The nimbo program on Linux: the posix platform and the entry. The first
// copy opens the main window on the Qt desktop host when the build has it
// and a display is there; otherwise it runs headless (lock, hand-offs, log).
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "shell/entry.h"
#include "shell/headless.h"
#include "shell/portal_window.h"
#ifdef NIMBO_WITH_QT
#include "platform/qt/qt_host.h"
#endif
#ifdef NIMBO_WITH_PULSE
#include <cstdio>
#include <string>
#include <vector>

#include "platform/pulse/device_mirror.h"
#include "platform/pulse/pulse_audio.h"
#include "platform/pulse/pulse_service.h"
#include "soundboost/engine_target.h"
#include "soundboost/soundboost.h"
#endif

int main(int argc, char** argv) {
  nimbo::posix::PosixPlatform posix(argc, argv);
  nimbo::platform::Install(&posix.Get());
  const int exit_code = nimbo::shell::RunEntry([&] {
#ifdef NIMBO_WITH_QT
    if (nimbo::qt::QtHost::DisplayAvailable()) {
      nimbo::qt::QtHost host(argc, argv, posix.Get());
#ifdef NIMBO_WITH_PULSE
      // The audio devices are PulseAudio's sinks; the registry's render-device
      // keys mirror them so the inventory sees what the endpoint list sees.
      nimbo::pulse::PulseAudioEndpoints audio;
      // The engine's host is the sound server; there is no service manager.
      nimbo::pulse::PulseEngineHost engine_host;
      posix.Get().audio = &audio;
      posix.Get().engine_host = &engine_host;
      // The filter sinks read the devices from the registry this program uses.
      nimbo::pulse::SetAudioServiceRegistry(posix.Get().registry);
      // Which devices get the engine and which library: the sound boost's rules.
      nimbo::pulse::SetEngineTargetProvider(&nimbo::soundboost::EngineTargetFromRegistry);
      // Filter sinks an earlier run left behind go now, unless another
      // identity of the program has the sound boost on.
      if (auto owner = posix.Get().instance->Acquire(nimbo::soundboost::kSoundBoostOwnerLock)) {
        nimbo::pulse::TakeOutLeftoverFilterSinks();
      }
      std::vector<nimbo::pulse::SinkInfo> sinks;
      std::string default_sink;
      std::string error;
      if (!nimbo::pulse::ReadSinks(sinks, default_sink, error)) {
        std::fprintf(stderr, "nimbo: no PulseAudio server (%s): the sound boost finds no device\n", error.c_str());
      } else if (posix.Get().registry == nullptr ||
                 !nimbo::pulse::MirrorRenderDevices(*posix.Get().registry, sinks)) {
        std::fprintf(stderr, "nimbo: the audio devices could not be written to the registry\n");
      }
#endif
      nimbo::shell::RunMainWindow();
#ifdef NIMBO_WITH_PULSE
      posix.Get().audio = nullptr;
      posix.Get().engine_host = nullptr;
#endif
      return;
    }
#endif
    nimbo::shell::RunHeadless();
  });
  nimbo::platform::Install(nullptr);
  return exit_code;
}
