// The shell on Windows: special folders, ShellExecuteW / ShellExecuteExW,
// shell links through IShellLinkW + IPersistFile, and ITaskbarList3.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"
#include "platform/system.h"
#include "platform/win32/win32_util.h"

namespace nimbo::win32 {

// What IShellLinkW reads back from a saved link (for checks and tests).
std::optional<platform::ShellLink> ReadShellLink(const std::filesystem::path& link_file);

// The external browser's argument when the address may be handed over: an
// http or https address with a host, quoted as one argument by the rules the
// browser splits its command line with. Nothing for any other text,
// including an address starting with "-", which the browser would take as
// an option.
std::optional<std::wstring> BrowserArgument(std::string_view address);

// One argument quoted for CommandLineToArgvW.
std::wstring QuoteArgument(std::wstring_view argument);

// ShellExecuteW's instance value as a launch result: above 32 started, the
// file and path errors not found, SE_ERR_ACCESSDENIED access denied, every
// other value (out of memory, no association, DDE failures...) failed.
platform::LaunchResult LaunchResultOf(std::intptr_t instance_value);

class Win32Shell final : public platform::Shell {
 public:
  // Refusals are logged on debug.
  explicit Win32Shell(platform::DebugOutput& debug);

  std::filesystem::path GetSpecialFolderPath(int csidl) override;
  bool GetDesktopFolder(std::filesystem::path& path) override;
  std::filesystem::path GetTempFolder() override;
  std::filesystem::path GetExecutablePath() override;

  // ShellExecuteW. The started program inherits none of our handles
  // (ShellExecute never passes them on). "Chrome.exe" gets its address as
  // one argument and only when BrowserArgument allows it (otherwise
  // SE_ERR_NOASSOC, nothing started).
  platform::LaunchResult ShellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                             std::string_view directory, platform::ShowCommand show) override;
  // ShellExecuteExW(SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI),
  // then WaitForSingleObject(INFINITE) and GetExitCodeProcess.
  bool ShellExecuteAndWait(std::string_view verb, std::string_view file, std::string_view parameters,
                           platform::ShowCommand show, std::uint32_t& exit_code) override;

  // regedit.exe /e "FILE" "KEY" and /s "FILE", hidden and waited on.
  bool ExportRegistryKey(const std::filesystem::path& file, std::string_view key, std::uint32_t& exit_code) override;
  bool ImportRegistryFile(const std::filesystem::path& file, std::uint32_t& exit_code) override;
  // ShellExecuteW("open", "Chrome.exe", argument, SW_SHOW), with the same
  // check of the address as ShellExecute gives "Chrome.exe".
  platform::LaunchResult OpenExternalBrowser(std::string_view argument) override;
  platform::LaunchResult OpenWebPageAsUser(std::string_view address) override;

  // CoCreateInstance(CLSID_ShellLink) + IShellLinkW setters + IPersistFile::Save.
  std::int32_t SaveShellLink(const platform::ShellLink& link) override;

  // CoCreateInstance(CLSID_TaskbarList, CLSCTX_ALL, IID_ITaskbarList3) + HrInit.
  // The windows named by TopWindow come from the resolver the windowed
  // program sets; without one every call answers E_HANDLE.
  std::unique_ptr<platform::TaskbarList> CreateTaskbarList(std::int32_t& hr) override;
  void SetWindowResolver(std::function<HWND(platform::TopWindow)> resolver) { resolver_ = std::move(resolver); }

 private:
  void Log(std::string_view message);

  platform::DebugOutput& debug_;
  std::function<HWND(platform::TopWindow)> resolver_;
};

}  // namespace nimbo::win32
