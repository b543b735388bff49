// What the main window needs from the sound boost (engine installation,
// equalizer configuration, booster commands) and the audio devices.
// The sound boost reaches back into the window only through SoundBoostHost.
#pragma once

#include <string>

#include "common/json.h"

namespace nimbo::soundboost {

// The main window's side, as the sound boost sees it.
class SoundBoostHost {
 public:
  virtual ~SoundBoostHost() = default;
  // Runs a script in the portal card's view (fire and forget).
  virtual void RunPortalScript(const std::string& script) = 0;
  // The audio-service watcher's report ("start", "stop"). Called on the
  // watcher thread: the receiver moves its work to the main thread.
  virtual void OnAudioSvcInfo(const std::string& status) = 0;
  // Arms the main window's audio-list refresh timer. Called on the main thread (the
  // notification thread posts to the main thread first).
  virtual void ArmAudioListRefresh() = 0;
};

// Installs the host that the calls below report to. Main thread; the host
// outlives every call below (the window clears it before it is destroyed).
// Changing the host (SetHost(nullptr) included) first stops the audio-service
// restart thread and waits for it, so that no report reaches a host that is
// going away: call SetHost(nullptr) before destroying the host.
void SetHost(SoundBoostHost* host);

// The first run of a process installs the engine and starts the service
// restart; later runs send the state report.
void StartSoundBoost();

// One owner of the sound boost per user session. The executable answers to
// several product names, each a single instance of its own; two with the
// sound boost on would share the engine registration, the render-device
// backup and the sound server's filter sinks, and the first to close would
// take the other's boost away. The first to open the sound boost page holds
// this lock (Sys().instance) until its close has undone the installation
// (ClearConfigCopy). Whoever takes out what an earlier run left behind holds
// it meanwhile too.
// On Windows the engine's registration is machine-wide, so the lock is too:
// a named mutex in the kernel's global namespace, which copies running in
// other sessions (another user signed in, a remote desktop) see as well. A
// name without the prefix would be one per session, and a second session's
// copy would take over the engine under the first. Elsewhere the name is a
// lock file in the user's runtime folder, and the filter sinks it guards are
// the user's own sound server's: one per user session.
inline constexpr const char* kSoundBoostOwnerLock = "Global\\nimbo soundboost";

// The sound boost start timer's work (the main window's category views): takes the session's sound boost and runs
// StartSoundBoost. When another process of the session has it, the page is
// told that process's state instead (fn_load("stop") and its last state
// report) and nothing is installed.
void OpenSoundBoost();
// This process holds the session's sound boost.
bool OwnsSoundBoost();
// Another process of the session holds it (this one neither holds it nor
// has initialised the sound boost).
bool SoundBoostOwnedElsewhere();
// The audio-list refresh timer's work: repeats the per-device installation.
void InstallOnRenderDevices();
// ExitSequence step 3: unregisters the engine and removes its registry entries.
void UninstallEqualizerEngine();
// ExitSequence step 2.
void ReleaseNotificationClient();
// ExitSequence step 7: releases and clears registered_devices.
void ClearRegisteredDevices();

// config_copy exists: the sound boost was initialised in this run.
bool ConfigCopyExists();
// ExitSequence step 9: releases and clears config_copy, and with it the
// session's sound boost (the installation has been undone by then).
void ClearConfigCopy();

// Page commands ("sound_all", "walk"/"default", "volume"). A failure that the
// command lets through is thrown as std::exception for the dispatcher to log.
// While another process of the session has the sound boost they change
// nothing here and the page is told that process's state.
void SwitchEqualizer(const std::string& type);
void ApplyPresetCommand(const json::Value& command);
void ApplyVolumeCommand(const json::Value& command);

// Which gain table the state report carries: the named preset's table
// (the answer to "walk" / "default"), or the one the flags select (none when
// neither preset is selected). The shell uses ByFlags after the audio-service
// restart.
enum class InfoSelection { WalkPreset, DefaultPreset, ByFlags };
// Sends soundboost_info(<state report>) to the portal card.
void SendSoundBoostInfo(InfoSelection selection);

}  // namespace nimbo::soundboost
