// The updater program once its platform is installed: shared by the Linux
// and the Windows entry points, which differ only in their platform and in
// how they get the arguments.
#include <cstdint>
#include <string>
#include <vector>

#include "common/debug_log.h"
#include "common/settings.h"
#include "platform/path_utf8.h"
#include "platform/platform.h"
#include "server/update_key.h"
#include "updater.h"

namespace nimbo::updater {
namespace {

// The launcher holds this lock while it runs (its single-instance lock).
std::string LauncherLockName(const std::string& launcher_file_name) {
  return "nimbo msedge " + nimbo::common::FileNameWithoutExt(launcher_file_name);
}

constexpr std::uint32_t kPollMs = 250;
constexpr std::uint32_t kLauncherEndTimeoutMs = 60'000;

}  // namespace

int RunUpdaterProgram(const std::vector<std::string>& args) {
  nimbo::platform::Platform& sys = nimbo::platform::Sys();
  auto log = [](const std::string& line) { nimbo::common::WriteDebugLog(true, line); };

  log(std::string(nimbo::common::SettingsKindText()));
  auto options = nimbo::updater::ParseArguments(args);
  if (!options) {
    log("update_ : usage: update_ -update \"<launcher file name>\" \"<package>\"");
    return 2;
  }
  options->public_key = nimbo::server::UpdatePublicKey();
  const std::filesystem::path program_folder = options->program_folder.empty()
                                                   ? sys.shell->GetExecutablePath().parent_path()
                                                   : options->program_folder;

  std::unique_ptr<nimbo::platform::InstanceLock> lock;
  auto wait_for_launcher = [&] {
    for (std::uint32_t waited = 0;; waited += kPollMs) {
      lock = sys.instance->Acquire(LauncherLockName(options->launcher_file_name));
      if (lock) return true;
      if (waited >= kLauncherEndTimeoutMs) return false;
      sys.loop->Sleep(kPollMs);
    }
  };
  const auto result = nimbo::updater::RunUpdate(*options, program_folder, wait_for_launcher, log);
  lock.reset();  // the launcher takes it again
  if (result != nimbo::updater::Result::Installed) return 1;

  const std::filesystem::path launcher =
      program_folder / nimbo::platform::PathFromUtf8(options->launcher_file_name);
  const auto started = sys.shell->ShellExecute("open", nimbo::platform::PathToUtf8(launcher), "",
                                               nimbo::platform::PathToUtf8(program_folder),
                                               nimbo::platform::ShowCommand::Normal);
  if (started != nimbo::platform::LaunchResult::kStarted) {
    log("update_ : the launcher could not be started again: " + nimbo::platform::PathToUtf8(launcher));
    return 1;
  }
  return 0;
}

}  // namespace nimbo::updater
