#include "shell/teardown.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <memory>

#include "audio/device_inventory.h"
#include "common/browser_runtime.h"
#include "common/debug_log.h"
#include "common/folders.h"
#include "common/registry_edit.h"
#include "common/shared_state.h"
#include "common/system_identity.h"
#include "desktop/shortcuts.h"
#include "desktop/taskbar.h"
#include "platform/path_utf8.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "server/update.h"
#include "shell/engine_cleanup.h"
#include "shell/entry.h"
#include "soundboost/engine_install.h"
#include "soundboost/equalizer.h"

namespace nimbo::shell {

namespace {

using platform::RegRoot;
namespace win_error = platform::win_error;

// How long the teardown keeps trying to delete an engine library that the
// restarting audio service still holds, and how often.
constexpr std::uint32_t kLibraryRetryMs = 500;
constexpr int kLibraryRetries = 20;

void Log(const std::string& line) { common::WriteDebugLog(true, "Teardown : " + line); }

std::string AsciiLower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ContainsIgnoringAsciiCase(const std::string& haystack, const std::string& needle) {
  return !needle.empty() && AsciiLower(haystack).find(AsciiLower(needle)) != std::string::npos;
}

std::uint32_t ReadAccess() {
  return platform::reg_access::kRead | (common::IsWin64() ? platform::reg_access::kWow64_64Key : 0u);
}

// A string value of HKLM\key, "" when it is missing or of another kind.
std::string ReadHklmString(const std::string& key, std::string_view name) {
  return platform::ReadRegText(*platform::Sys().registry, RegRoot::LocalMachine, key, name, ReadAccess()).value_or("");
}

bool EngineClassesRegistered() {
  for (const std::string_view clsid : {audio::kPreMixClsid, audio::kPostMixClsid}) {
    if (common::RegKeyExists(RegRoot::ClassesRoot, "CLSID\\" + std::string(clsid)) ||
        common::RegKeyExists(RegRoot::LocalMachine, "SOFTWARE\\Classes\\CLSID\\" + std::string(clsid)) ||
        common::RegKeyExists(RegRoot::LocalMachine,
                             "SOFTWARE\\Classes\\AudioEngine\\AudioProcessingObjects\\" + std::string(clsid))) {
      return true;
    }
  }
  return false;
}

// The executable's folder with a trailing separator, in the platform's form
// and in the generic form: a link of ours names one of them.
std::vector<std::string> ProgramFolderForms() {
  const std::filesystem::path folder = platform::Sys().shell->GetExecutablePath().parent_path();
  std::vector<std::string> forms;
  std::string native = platform::PathToUtf8(folder);
  if (native.empty()) return forms;
  if (native.back() != std::filesystem::path::preferred_separator) native += std::filesystem::path::preferred_separator;
  forms.push_back(native);
  std::string generic = platform::PathToUtf8(std::filesystem::path(folder).generic_u8string() + u8"/");
  if (generic != native) forms.push_back(generic);
  return forms;
}

// A link file names this program's folder when its bytes hold the folder
// (as its target or working folder), as UTF-8 or as UTF-16: a shell link
// keeps its strings in UTF-16, other link kinds in UTF-8. ASCII case is not
// looked at, as Windows' paths do not.
bool LinkNamesProgramFolder(const std::filesystem::path& link, const std::vector<std::string>& folders) {
  std::string bytes;
  if (!platform::Sys().files->ReadFile(link, bytes)) return false;
  for (const std::string& folder : folders) {
    if (ContainsIgnoringAsciiCase(bytes, folder)) return true;
    const platform::Bytes wide = platform::Utf16ToBytes(platform::Utf8ToUtf16(folder));
    if (ContainsIgnoringAsciiCase(bytes, std::string(wide.begin(), wide.end()))) return true;
  }
  return false;
}

void DeleteLinkOfOurs(const std::filesystem::path& link, const std::vector<std::string>& folders) {
  platform::FileSystem& files = *platform::Sys().files;
  if (!files.FileExists(link)) return;
  if (!LinkNamesProgramFolder(link, folders)) {
    Log("kept " + platform::PathToUtf8(link) + ", it names another program");
    return;
  }
  Log("delete " + platform::PathToUtf8(link) + " : " + (files.DeleteFile(link) ? "성공" : "실패"));
}

// The desktop and the pinned-taskbar folder are the user's (redirectable,
// maybe junctions): they are named, and the links read and deleted, with the
// desktop user's own rights, so a link swapped in by name can lead only where
// that user could delete anyway. Without those rights the links stay.
void DeleteLinks() {
  const std::vector<std::string> folders = ProgramFolderForms();
  const bool ran = platform::RunAsDesktopUser([&] {
    std::filesystem::path desktop;
    if (platform::Sys().shell->GetDesktopFolder(desktop)) {
      for (const desktop::ShortcutRow& row : desktop::ShortcutTable) {
        DeleteLinkOfOurs(desktop / platform::PathFromUtf8(std::string(row.section) + ".lnk"), folders);
      }
    }
    const std::filesystem::path pinned = desktop::PinnedTaskbarFolder();
    if (!pinned.empty()) {
      for (const std::string_view name : kProductNames) {
        DeleteLinkOfOurs(pinned / platform::PathFromUtf8(std::string(name) + ".lnk"), folders);
      }
    }
  });
  if (!ran) Log("the desktop user's rights cannot be had, the links in the user's folders are left");
}

void DeleteUnpackedFiles() {
  platform::Platform& sys = platform::Sys();
  int tries = 0;
  while (!DeleteUnpackedEngineFiles() && ++tries < kLibraryRetries) common::WaitWithMessages(kLibraryRetryMs);
  // An older build unpacked the updater beside the program: removed only
  // from a folder only administrators change.
  const std::filesystem::path app_dir = platform::PathFromUtf8(common::State().AppDir);
  const std::filesystem::path updater = app_dir / platform::PathFromUtf8(server::UpdaterFileName());
  if (sys.files->FileExists(updater) && common::AppDirHoldsTrustedCode()) sys.files->DeleteFile(updater);
  desktop::DeleteIconsFolders();
}

// The administrators-only code folder (engine, updater, the browser
// runtime's link, its loader and data) goes last, once its libraries are
// gone. The runtime link is taken out on its own first, so the tree delete
// can never reach into the runtime it points at. False when it is still there.
bool DeleteCodeFolder(const std::filesystem::path& code) {
  platform::Platform& sys = platform::Sys();
  if (code.empty() || !sys.files->DirectoryExists(code)) return true;
  sys.files->RemoveDirectoryLink(code / common::kEdgeLinkName);
  if (common::DeleteDirectoryTree(code)) return true;
  Log("the code folder " + platform::PathToUtf8(code) + " could not be deleted");
  return false;
}

// What is left by which the audio service would still load the engine: its
// classes, its key, a device that names it, or the protected-audio switch it
// turned off. Empty when nothing is.
std::string EngineRegistrationLeft() {
  std::string left;
  const auto add = [&left](bool there, const char* what) {
    if (there) left += (left.empty() ? "" : ", ") + std::string(what);
  };
  add(EngineClassesRegistered(), "its classes");
  add(common::RegKeyExists(RegRoot::LocalMachine, audio::kEngineKey), "its key");
  add(!DevicesWithEngine().empty(), "a device that carries it");
  add(soundboost::ReadDisableProtectedAudioDG() == 1, "DisableProtectedAudioDG");
  return left;
}

}  // namespace

bool IsTeardownCommand(const std::vector<std::string>& command_line) {
  return command_line.size() > 1 && command_line[1] == kTeardownSwitch;
}

std::vector<std::string> DevicesWithEngine() {
  std::vector<std::string> devices;
  std::vector<std::string> names;
  if (audio::GetRegSubKeys(std::string(audio::kChildApoKey), names)) devices = names;
  names.clear();
  if (audio::GetRegSubKeys(std::string(audio::kRenderKey), names)) {
    for (const std::string& id : names) {
      const std::string fx = std::string(audio::kRenderKey) + "\\" + id + "\\FxProperties";
      const std::string pre = ReadHklmString(fx, audio::kFxPreMix);
      const std::string post = ReadHklmString(fx, audio::kFxPostMix);
      if (ContainsIgnoringAsciiCase(pre, std::string(audio::kPreMixClsid)) ||
          ContainsIgnoringAsciiCase(post, std::string(audio::kPostMixClsid))) {
        devices.push_back(id);
      }
    }
  }
  std::sort(devices.begin(), devices.end());
  devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
  return devices;
}

int RunTeardown() {
  platform::Platform& sys = platform::Sys();
  const std::filesystem::path executable = sys.shell->GetExecutablePath();

  // Whether a copy runs is the machine-wide lock's to say: only an
  // administrator's copy can have made it, in any session. Held to the end.
  const platform::MachineLock running = sys.instance->HoldMachineWide(kRunningLockName);
  if (running.state == platform::MachineLockState::kOthersRun) {
    Log("a copy of the program still runs, nothing done");
    return kTeardownCopyRunning;
  }
  if (running.state == platform::MachineLockState::kUntrusted) {
    Log("whether a copy runs cannot be told (the machine-wide lock is not the administrators'), nothing done");
    return kTeardownCopyRunning;
  }
  // The session's own locks, where they are free, keep a copy from starting
  // here meanwhile. One that someone else holds alone says nothing: anyone
  // can make it.
  std::vector<std::unique_ptr<platform::InstanceLock>> locks;
  for (const std::string_view name : kProductNames) {
    const std::filesystem::path product = executable.parent_path() / platform::PathFromUtf8(std::string(name) + ".exe");
    std::unique_ptr<platform::InstanceLock> lock = sys.instance->Acquire(InstanceMutexName(product));
    if (lock) {
      locks.push_back(std::move(lock));
    } else {
      Log(std::string("the lock of ") + std::string(name) + " in this session is held, but no copy runs: going on");
    }
  }

  common::SharedState& state = common::State();
  state.AppType = "nimbo";
  std::string app_dir = platform::PathToUtf8(executable.parent_path());
  if (app_dir.empty() || app_dir.back() != std::filesystem::path::preferred_separator) {
    app_dir += std::filesystem::path::preferred_separator;
  }
  state.AppDir = app_dir;

  std::string engine_left;
  try {
    const std::vector<std::string> devices = DevicesWithEngine();
    // Where the sound boost writes its backup is where the close imports it.
    const bool backup_left = sys.files->FileExists(soundboost::BackupFilePath());
    const bool engine_key = common::RegKeyExists(RegRoot::LocalMachine, audio::kEngineKey);
    if (devices.empty() && !backup_left && !engine_key && !EngineClassesRegistered()) {
      Log("the engine is not installed");
    } else {
      Log("the engine is on " + std::to_string(devices.size()) + " device(s)" +
          (backup_left ? ", a backup of a run that never closed is there" : ""));
      soundboost::State().registered_devices = devices;
      // The backup sits in the administrators-only code folder, so the one a
      // killed run left is as good as one this run would have taken.
      if (backup_left) soundboost::AdoptRenderBackup();
      UndoSoundBoostInstallation();
      engine_left = EngineRegistrationLeft();
    }
  } catch (const std::exception& e) {
    Log(e.what());
    engine_left = EngineRegistrationLeft();
  }
  if (!engine_left.empty()) {
    // Its files stay with it: a registration that names a file that is gone
    // lets whoever puts one there into the audio service.
    Log("the engine is still registered (" + engine_left + "): its files and the code folder stay, not done");
    return kTeardownFilesLeft;
  }

  const std::filesystem::path code = common::CodeFolder();
  DeleteUnpackedFiles();
  DeleteLinks();
  const bool libraries_gone = DeleteUnpackedEngineFiles();
  const bool code_gone = libraries_gone && DeleteCodeFolder(code);
  if (!libraries_gone) Log("an engine library is still held, the code folder stays");
  Log(code_gone ? "done" : "not done");
  return code_gone ? kTeardownDone : kTeardownFilesLeft;
}

}  // namespace nimbo::shell
