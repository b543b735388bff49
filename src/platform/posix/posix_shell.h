// The shell on Linux: XDG folders, program starts mapped from the Windows
// programs the launcher names, freedesktop launchers for shell links.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"
#include "platform/environment.h"
#include "platform/posix/posix_process.h"
#include "platform/shell.h"

namespace nimbo::posix {

// What a ShellExecute call turns into: the programs to run one after the
// other, or why it cannot be run.
struct ShellPlan {
  std::vector<ProcessStep> steps;
  std::optional<platform::LaunchResult> error;
};

class PosixShell final : public platform::Shell {
 public:
  // program_dir: where the stand-in programs (nimbo-regedit) live; empty
  // means the running executable's folder.
  PosixShell(platform::Environment& environment, platform::DebugOutput& debug,
             std::filesystem::path program_dir = {});

  // CSIDL_APPDATA: $XDG_CONFIG_HOME or ~/.config; CSIDL_LOCAL_APPDATA:
  // $XDG_DATA_HOME or ~/.local/share; CSIDL_DESKTOP: the desktop folder.
  std::filesystem::path GetSpecialFolderPath(int csidl) override;
  // $XDG_DESKTOP_DIR, else XDG_DESKTOP_DIR of the xdg-user-dirs file, else ~/Desktop.
  bool GetDesktopFolder(std::filesystem::path& path) override;
  // $TMPDIR or /tmp, with a trailing "/".
  std::filesystem::path GetTempFolder() override;
  // /proc/self/exe.
  std::filesystem::path GetExecutablePath() override;

  // Programs run by path or PATH search (see Plan). The show command is not
  // used.
  platform::LaunchResult ShellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                             std::string_view directory, platform::ShowCommand show) override;
  bool ShellExecuteAndWait(std::string_view verb, std::string_view file, std::string_view parameters,
                           platform::ShowCommand show, std::uint32_t& exit_code) override;

  // nimbo-regedit in the program folder with regedit.exe's arguments
  // ("/e FILE KEY", "/s FILE"), waited on.
  bool ExportRegistryKey(const std::filesystem::path& file, std::string_view key,
                         std::uint32_t& exit_code) override;
  bool ImportRegistryFile(const std::filesystem::path& file, std::uint32_t& exit_code) override;
  // $NIMBO_BROWSER, else chromium, else xdg-open, with the argument as one
  // argument (refused when it starts with "-"); not waited on.
  platform::LaunchResult OpenExternalBrowser(std::string_view argument) override;
  // The same browser as OpenExternalBrowser (this program runs with its
  // user's own rights on Linux).
  platform::LaunchResult OpenWebPageAsUser(std::string_view address) override { return OpenExternalBrowser(address); }
  // The browser OpenExternalBrowser runs; nothing when none is found.
  std::optional<std::filesystem::path> FindExternalBrowser();

  // Writes a freedesktop launcher (.desktop, mode 0755) at link.link_file.
  std::int32_t SaveShellLink(const platform::ShellLink& link) override;

  // Linux has no taskbar list object: null with E_NOTIMPL, as when the COM
  // class is not registered.
  std::unique_ptr<platform::TaskbarList> CreateTaskbarList(std::int32_t& hr) override;

  // The program run, without running anything: by path (or PATH search)
  // with the parameters split by the Windows rules; "x.exe" falls back to
  // "x". Parameters never reach a shell.
  ShellPlan Plan(std::string_view file, std::string_view parameters);

  // The text of the desktop launcher SaveShellLink writes.
  static std::string DesktopEntryText(const platform::ShellLink& link);

 private:
  std::optional<std::string> Env(const char* name);
  std::filesystem::path ProgramDir();
  // Runs nimbo-regedit with the arguments and waits; nothing when it is
  // missing or could not be started.
  std::optional<int> RunRegistryEditor(std::vector<std::string> arguments);
  void Log(std::string_view message);

  platform::Environment& environment_;
  platform::DebugOutput& debug_;
  std::filesystem::path program_dir_;
};

}  // namespace nimbo::posix
