// The sound boost's undoing and the unpacked engine files' removal.
#include "shell/engine_cleanup.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/debug_log.h"
#include "common/folders.h"
#include "common/shared_state.h"
#include "platform/path_utf8.h"
#include "platform/platform.h"
#include "shell/reg_backup.h"
#include "soundboost/audio_svc_thread.h"
#include "soundboost/engine_install.h"
#include "soundboost/equalizer.h"
#include "soundboost/soundboost.h"

namespace nimbo::shell {

namespace {

// The engine files unpacked beside the program; the close removes them. The
// two support library names are no longer packed, but older versions
// unpacked them, so they are still removed.
#ifdef _WIN32
constexpr std::string_view kLibrarySuffix = ".dll";
#else
constexpr std::string_view kLibrarySuffix = ".so";
#endif
constexpr std::array<std::string_view, 3> kEngineFiles = {"libfftw3f-3", "libsndfile-1", "MivexEqualizer"};

void DeleteEqData(const std::filesystem::path& eq_data) {
  if (eq_data.empty()) {
    common::WriteDebugLog(true, "delete eq_data : no administrators-only folder, nothing deleted");
    return;
  }
  const bool deleted = common::DeleteDirectoryTree(eq_data);
  common::WriteDebugLog(true, "delete " + platform::PathToUtf8(eq_data) + " : " + (deleted ? "성공" : "실패"));
}

}  // namespace

void UndoSoundBoostInstallation() {
  platform::Platform& sys = platform::Sys();
  const common::SharedState& state = common::State();

  soundboost::UninstallEqualizerEngine();

  // Only the backup this run exported (or, for the uninstaller's teardown,
  // the one a killed run left) in the administrators-only code folder goes
  // back, from the very bytes its check read.
  const std::filesystem::path backup = soundboost::BackupFilePath();
  if (soundboost::RenderBackupTaken() && !backup.empty()) {
    ImportCheckedBackup(backup);
  } else {
    common::WriteDebugLog(true, "Restore backup : no backup was taken in this run, nothing imported");
  }
  if (!backup.empty() && sys.files->FileExists(backup)) sys.files->DeleteFile(backup);
  soundboost::ForgetRenderBackup();

  if (platform::AudioEngineHost* host = soundboost::EngineHost()) {
    // The rest of the close goes on either way: the devices' own effects are
    // back in the registry and apply at the engine's next start.
    if (host->Restart() != platform::LaunchResult::kStarted) {
      common::WriteDebugLog(true, "FormClose : the audio service restart could not be started");
    }
  } else {
    common::WriteDebugLog(true, "FormClose : no audio service here, not restarted");
  }

  soundboost::ClearRegisteredDevices();

  DeleteEqData(soundboost::EqDataFolder());
  // An older build wrote its configuration beside the program. It is
  // removed only from an installation only administrators change: in a
  // folder a user can write, what stands there may lead anywhere.
  const std::filesystem::path app_dir = platform::PathFromUtf8(state.AppDir);
  if (!app_dir.empty() && sys.files->DirectoryExists(app_dir / "eq_data") && common::AppDirHoldsTrustedCode()) {
    DeleteEqData(app_dir / "eq_data");
  }
}

bool DeleteUnpackedEngineFiles() {
  platform::Platform& sys = platform::Sys();
  // Another identity of the program that has the sound boost plays through
  // these files.
  if (soundboost::SoundBoostOwnedElsewhere()) return true;
  // The engine files were unpacked into the code folder.
  const std::filesystem::path code = common::CodeFolder();
  if (code.empty()) return true;
  bool all_gone = true;
  for (const std::string_view name : kEngineFiles) {
    const std::filesystem::path file = code / platform::PathFromUtf8(std::string(name) + std::string(kLibrarySuffix));
    if (sys.files->FileExists(file) && !sys.files->DeleteFile(file)) all_gone = false;
  }
  return all_gone;
}

}  // namespace nimbo::shell
