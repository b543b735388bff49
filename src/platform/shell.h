// The shell: special folders, shell execute, shell links and the taskbar.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/types.h"

namespace nimbo::platform {

// CSIDL values the program asks for.
namespace csidl {
inline constexpr int kDesktop = 0;         // CSIDL_DESKTOP
inline constexpr int kAppData = 26;        // CSIDL_APPDATA
inline constexpr int kLocalAppData = 28;   // CSIDL_LOCAL_APPDATA
inline constexpr int kCommonAppData = 35;  // CSIDL_COMMON_APPDATA ("C:\ProgramData")
inline constexpr int kProgramFilesX86 = 42;  // CSIDL_PROGRAM_FILESX86
}  // namespace csidl

// What IShellLinkW + IPersistFile::Save write.
struct ShellLink {
  std::filesystem::path link_file;    // the .lnk (on Linux a .desktop file)
  std::filesystem::path target;       // IShellLinkW::SetPath
  std::string arguments;              // IShellLinkW::SetArguments
  std::filesystem::path working_dir;  // IShellLinkW::SetWorkingDirectory
  std::filesystem::path icon_file;    // IShellLinkW::SetIconLocation
  int icon_index = 0;
  std::string description;            // IShellLinkW::SetDescription (the display name)
};

// Which top-level window a taskbar call or window call names.
enum class TopWindow { Main, Application };

// ITaskbarList3, the calls the program makes. Each returns the HRESULT.
class TaskbarList {
 public:
  virtual ~TaskbarList() = default;
  virtual std::int32_t ActivateTab(TopWindow window) = 0;
  virtual std::int32_t SetActiveAlt(TopWindow window) = 0;
  virtual std::int32_t UnregisterTab(TopWindow window) = 0;
};

// How handing a program, a document or an address to the system went. Each
// backend converts its own system's answer at its edge (ShellExecuteW's
// instance value on Windows, the process start on Linux).
enum class LaunchResult {
  kStarted,       // handed over; the program may still fail on its own later
  kNotFound,      // the program, the file or the working folder is missing
  kAccessDenied,  // the system refused
  kFailed,        // refused by our own checks, no program for it, or another failure
};

class Shell {
 public:
  virtual ~Shell() = default;

  // SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT): empty when
  // the folder cannot be resolved. No trailing separator.
  virtual std::filesystem::path GetSpecialFolderPath(int csidl) = 0;
  // SHGetSpecialFolderLocation(CSIDL_DESKTOP) + SHGetPathFromIDListW; false
  // when the item identifier cannot be turned into a path.
  virtual bool GetDesktopFolder(std::filesystem::path& path) = 0;
  // GetTempPathW, with a trailing separator.
  virtual std::filesystem::path GetTempFolder() = 0;
  // GetModuleFileNameW(nullptr): the running executable's full path.
  virtual std::filesystem::path GetExecutablePath() = 0;

  // ShellExecuteW(owner, verb, file, parameters, directory, show). Does not
  // wait. For programs the
  // system has (the registry editor, the external browser, the audio
  // service's commands) use the calls below, which each backend maps to its
  // own system.
  virtual LaunchResult ShellExecute(std::string_view verb, std::string_view file,
                                    std::string_view parameters, std::string_view directory,
                                    ShowCommand show) = 0;
  // ShellExecuteExW(SEE_MASK_NOCLOSEPROCESS) + WaitForSingleObject(INFINITE) +
  // GetExitCodeProcess. False when the program could not be started.
  virtual bool ShellExecuteAndWait(std::string_view verb, std::string_view file,
                                   std::string_view parameters, ShowCommand show,
                                   std::uint32_t& exit_code) = 0;

  // The registry editor's export of `key` (e.g. "HKEY_LOCAL_MACHINE\\SOFTWARE\\X")
  // with its subtree into `file`, hidden and waited on: on Windows
  // regedit.exe "/e \"FILE\" \"KEY\"" as ShellExecuteAndWait runs it. False
  // when the editor could not be started; exit_code is its exit code.
  virtual bool ExportRegistryKey(const std::filesystem::path& file, std::string_view key,
                                 std::uint32_t& exit_code) = 0;
  // The registry editor's silent import of `file`, hidden and waited on: on
  // Windows regedit.exe "/s \"FILE\"". As ExportRegistryKey otherwise.
  virtual bool ImportRegistryFile(const std::filesystem::path& file, std::uint32_t& exit_code) = 0;
  // Opens an address in the external browser: on Windows "Chrome.exe" with
  // the argument, SW_SHOW, started through the desktop's own shell
  // (IShellDispatch2::ShellExecute of the desktop window's view), so the
  // browser runs with the rights of the user at the desktop, not with this
  // elevated program's. `argument` is already one argument that cannot be
  // read as a switch (browser::ExternalBrowserArgument). kStarted when the
  // start was handed over.
  virtual LaunchResult OpenExternalBrowser(std::string_view argument) = 0;
  // Opens a web address ("https://...") in the user's default browser, the
  // same way through the desktop's shell (verb "open"), with the user's own
  // rights. The result as OpenExternalBrowser's.
  virtual LaunchResult OpenWebPageAsUser(std::string_view address) = 0;

  // IShellLinkW + IPersistFile::Save. Returns the HRESULT.
  virtual std::int32_t SaveShellLink(const ShellLink& link) = 0;

  // CoCreateInstance(CLSID_TaskbarList, CLSCTX_ALL, IID_ITaskbarList3) + HrInit.
  // Null (with the failing HRESULT in hr) when either step fails. Releasing the
  // returned object releases the COM object.
  virtual std::unique_ptr<TaskbarList> CreateTaskbarList(std::int32_t& hr) = 0;
};

}  // namespace nimbo::platform
