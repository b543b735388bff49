// The uninstaller's step inside the program: `nimbo.exe --uninstall-teardown`
// undoes on this machine what the program did, with the same routines the
// main window's close runs, so the uninstaller holds no second copy of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nimbo::shell {

// The first command-line argument that selects the teardown.
inline constexpr std::string_view kTeardownSwitch = "--uninstall-teardown";

// The process exit codes of the teardown (the uninstaller reads them; any
// but kTeardownDone makes the uninstall fail and leaves the programs, so it
// can run again).
inline constexpr int kTeardownDone = 0;
// A copy of the program still runs (the machine-wide lock is held, under any
// product name and in any session), or whether one runs cannot be told (that
// lock was made by someone other than the administrators): nothing was
// touched. The uninstaller ends the copies it can and runs the teardown once
// more.
inline constexpr int kTeardownCopyRunning = 2;
// The teardown could not finish: the engine's registration could not be
// removed (then its files and the code folder are kept, so no registration
// ever names a file that is gone), or the code folder could not be deleted
// (an engine library the audio service still holds, say).
inline constexpr int kTeardownFilesLeft = 3;

// The product executable names that one program presents itself as; each
// holds a single-instance lock of its own while it runs.
inline constexpr std::string_view kProductNames[] = {"nimbo", "mivex_soundboost", "mivexgames"};

// The command line asks for the teardown (its first argument is the switch).
bool IsTeardownCommand(const std::vector<std::string>& command_line);

// The render devices that carry the engine: those named under the engine's
// "Child APOs" key, and those whose FxProperties name one of the engine's
// classes as their pre-mix or post-mix effect (a run that was killed before
// it wrote its record). Sorted, without duplicates.
std::vector<std::string> DevicesWithEngine();

// The teardown, in this order, on the installed platform:
//  1. hold the machine-wide lock (entry.h kRunningLockName); when another
//     copy holds it, or someone else made it, stop with kTeardownCopyRunning.
//     Take the session's single-instance lock of every product name that is
//     free (one held alone by another process is no running copy);
//  2. AppDir := the executable's folder;
//  3. when anything of the engine is there (its key, its classes, a device
//     that carries it, a render-device backup): take it off every device
//     that carries it, remove its classes and key, import the backup of a run
//     that never closed, restart the audio service and delete "eq_data"
//     (UndoSoundBoostInstallation, the close's own steps); when any of the
//     registration is still there then, stop with kTeardownFilesLeft;
//  4. delete the unpacked engine libraries (retrying while the restarting
//     audio service still holds them), the icons folder, a leftover updater;
//  5. delete the links the program made: the desktop shortcuts of its
//     sections and the pinned-taskbar link, each only when it names this
//     program's folder;
//  6. delete the code folder by handle (kTeardownFilesLeft when it stays).
int RunTeardown();

}  // namespace nimbo::shell
