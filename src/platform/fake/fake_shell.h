// The fake shell: special folders, the executable's path, shell execute with
// scriptable programs, shell links written into the fake file system, and
// the taskbar list object.
//
// Default layout (posix-style paths, Windows-like names), created in the fake
// file system by FakePlatform:
//   executable     /Program Files/Nimbo/nimbo.exe   (version 1.0.0.0)
//   CSIDL_APPDATA  /Users/user/AppData/Roaming
//   CSIDL_LOCAL_APPDATA /Users/user/AppData/Local
//   CSIDL_DESKTOP  /Users/user/Desktop (also GetDesktopFolder)
//   temp folder    /Users/user/AppData/Local/Temp/  (with the trailing "/")
//   CSIDL_COMMON_APPDATA /ProgramData, CSIDL_PROGRAM_FILESX86 /Program Files (x86)
//   "/Users" and "/ProgramData" are folders a standard user can write to
//   (FakeFileSystem::SetUserWritable); the rest is the administrators'.
//
// Operation log lines:
//   "ShellExecute <verb> <file> <parameters>"          (written before the
//   "ShellExecuteAndWait <verb> <file> <parameters>"    program's handler runs)
//   "SaveShellLink <link file> -> <target> <arguments>" (+ " FAILED <hr>")
//   "TaskbarCreate -> <hr>", "Taskbar <Call> <Main|Application> -> <hr>",
//   "TaskbarRelease"
// Thread-safe (shell execute is called from worker threads).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/fake_filesystem.h"
#include "platform/fake/fake_util.h"
#include "platform/fake/operation_log.h"
#include "platform/shell.h"

namespace nimbo::fake {

namespace fake_paths {
inline constexpr const char* kExecutable = "/Program Files/Nimbo/nimbo.exe";
inline constexpr const char* kAppData = "/Users/user/AppData/Roaming";
inline constexpr const char* kLocalAppData = "/Users/user/AppData/Local";
inline constexpr const char* kDesktop = "/Users/user/Desktop";
inline constexpr const char* kTemp = "/Users/user/AppData/Local/Temp/";
inline constexpr const char* kProgramData = "/ProgramData";
inline constexpr const char* kProgramFilesX86 = "/Program Files (x86)";
}  // namespace fake_paths

struct ShellExecuteCall {
  std::string verb;
  std::string file;
  std::string parameters;
  std::string directory;
  platform::ShowCommand show = platform::ShowCommand::Normal;
  bool waited = false;          // ShellExecuteAndWait
  bool started = true;          // the program could be started
  std::uint32_t exit_code = 0;  // what the wait reported
  std::thread::id thread;       // the calling thread
  bool as_desktop_user = false;  // started through the desktop's shell, with the user's rights
};

// What a scripted program does when started.
struct ProgramOutcome {
  bool started = true;
  std::uint32_t exit_code = 0;
};
// Runs synchronously on the calling thread, as the "process", before
// ShellExecute returns (for both calls). It may use the other fakes (e.g.
// import a file into the fake registry, stop a fake service).
using ProgramHandler = std::function<ProgramOutcome(const ShellExecuteCall& call)>;

class FakeShell : public platform::Shell {
 public:
  FakeShell(OperationLog& log, FakeFileSystem& files);

  // platform::Shell
  std::filesystem::path GetSpecialFolderPath(int csidl) override;
  bool GetDesktopFolder(std::filesystem::path& path) override;
  std::filesystem::path GetTempFolder() override;
  std::filesystem::path GetExecutablePath() override;
  platform::LaunchResult ShellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                                      std::string_view directory, platform::ShowCommand show) override;
  bool ShellExecuteAndWait(std::string_view verb, std::string_view file, std::string_view parameters,
                           platform::ShowCommand show, std::uint32_t& exit_code) override;
  // The registry editor and the external browser start as the Windows
  // backend starts them (platform/system_commands.h): regedit.exe "/e ..." or
  // "/s ..." waited on and hidden, Chrome.exe with the argument; logged and
  // handled like any other ShellExecute / ShellExecuteAndWait of them.
  bool ExportRegistryKey(const std::filesystem::path& file, std::string_view key,
                         std::uint32_t& exit_code) override;
  bool ImportRegistryFile(const std::filesystem::path& file, std::uint32_t& exit_code) override;
  // Both start as the desktop's user (as_desktop_user): "ShellExecute open
  // Chrome.exe <argument>" and "ShellExecute open <address>" in the log.
  platform::LaunchResult OpenExternalBrowser(std::string_view argument) override;
  platform::LaunchResult OpenWebPageAsUser(std::string_view address) override;
  std::int32_t SaveShellLink(const platform::ShellLink& link) override;
  std::unique_ptr<platform::TaskbarList> CreateTaskbarList(std::int32_t& hr) override;

  // --- test drivers: folders ---------------------------------------------
  // Empty path: the folder cannot be resolved (GetSpecialFolderPath gives "").
  void SetSpecialFolder(int csidl, const PathArg& path);
  // GetDesktopFolder fails (the item list has no path) while set.
  void SetDesktopFolderFails(bool fails);
  void SetTempFolder(const PathArg& path);
  // Sets the running executable (e.g. "/Program Files/Nimbo/nimbo_soundboost.exe")
  // and creates the file (and folder) in the fake file system when missing.
  void SetExecutablePath(const PathArg& path);

  // --- test drivers: programs --------------------------------------------
  // What starting `program` does; matched by the file name of the `file`
  // argument without regard to case ("regedit.exe" matches
  // "C:\Windows\regedit.exe"). Without a handler a program starts and exits 0.
  void OnProgram(std::string_view program, ProgramHandler handler);
  // Starting `program` fails (ShellExecute returns kNotFound,
  // ShellExecuteAndWait returns false).
  void FailProgram(std::string_view program);

  // --- test drivers: links and taskbar -----------------------------------
  // SaveShellLink returns `hr` and writes nothing while hr is not S_OK.
  void SetShellLinkResult(std::int32_t hr);
  // CreateTaskbarList fails with `hr` (null object) while hr is not S_OK.
  void SetTaskbarCreateResult(std::int32_t hr);
  // Every later ITaskbarList3 call returns `hr`.
  void SetTaskbarCallResult(std::int32_t hr);
  // The named call, as TaskbarCalls() writes it ("UnregisterTab Main"),
  // returns `hr` instead.
  void SetTaskbarCallResult(const std::string& call, std::int32_t hr);

  // --- inspection -----------------------------------------------------------
  std::vector<ShellExecuteCall> Calls() const;
  // Calls whose program (file name) is `program`, case-insensitive.
  std::vector<ShellExecuteCall> CallsOf(std::string_view program) const;
  // Every link saved successfully, in order.
  std::vector<platform::ShellLink> SavedLinks() const;
  // The link now stored at `link_file` (read back from the fake file system),
  // nullopt when the file is missing or is no link written by this fake.
  std::optional<platform::ShellLink> LinkAt(const PathArg& link_file) const;
  // Taskbar calls made, e.g. "ActivateTab Main", "SetActiveAlt Application".
  std::vector<std::string> TaskbarCalls() const;
  // Taskbar objects created and not yet released.
  int LiveTaskbarLists() const;

  // The text SaveShellLink writes as the link file's content.
  static std::string LinkFileText(const platform::ShellLink& link);
  static std::optional<platform::ShellLink> ParseLinkFileText(const std::string& text);

 private:
  class FakeTaskbarList;
  ProgramOutcome Start(ShellExecuteCall& call);
  platform::LaunchResult StartAsDesktopUser(std::string_view file, std::string_view parameters);

  OperationLog& log_;
  FakeFileSystem& files_;
  mutable std::mutex mutex_;
  std::map<int, std::filesystem::path> special_;
  bool desktop_fails_ = false;
  std::filesystem::path temp_;
  std::filesystem::path executable_;
  std::map<std::string, ProgramHandler> handlers_;
  std::vector<ShellExecuteCall> calls_;
  std::vector<platform::ShellLink> links_;
  std::int32_t link_result_ = 0;
  std::int32_t taskbar_create_result_ = 0;
  std::int32_t taskbar_call_result_ = 0;
  std::map<std::string, std::int32_t> taskbar_call_results_;
  std::vector<std::string> taskbar_calls_;
  int live_taskbars_ = 0;
  // Objects handed to the program check this before touching the owner, so
  // one that outlives the fake (a global of the program) is destroyed safely.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nimbo::fake
