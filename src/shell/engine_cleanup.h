// Undoing what the sound boost did to this machine, without the window: the
// main window's close runs it, and so does the uninstaller's teardown for a
// run that never reached its close.
#pragma once

namespace nimbo::shell {

// The undoing of the sound boost installation: the engine's teardown
// (UninstallEqualizerEngine over registered_devices), the render-device
// backup imported and deleted, the audio service restarted,
// registered_devices cleared and the code folder's "eq_data" deleted (and an
// older build's "eq_data" beside the program, when only administrators can
// change the program's folder).
void UndoSoundBoostInstallation();

// Deletes the engine libraries unpacked into the code folder. False when one
// of them is still there (held by the audio service, say).
bool DeleteUnpackedEngineFiles();

}  // namespace nimbo::shell
