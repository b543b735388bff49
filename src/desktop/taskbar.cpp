#include "desktop/taskbar.h"

#include "common/debug_log.h"
#include "common/folders.h"
#include "desktop/shortcuts.h"
#include "platform/path_utf8.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace nimbo::desktop {

namespace {

std::filesystem::path ExecutablePath() { return platform::Sys().shell->GetExecutablePath(); }

bool RunningAsPortal() { return IsPortalExecutable(platform::PathToUtf8(ExecutablePath().filename())); }

std::filesystem::path PinnedShortcut(const std::filesystem::path& folder) {
  return folder / platform::PathFromUtf8(common::FileNameWithoutExt(platform::PathToUtf8(ExecutablePath())) + ".lnk");
}

}  // namespace

std::filesystem::path PinnedTaskbarFolder() {
  const std::string app_data = common::GetSpecialFolderPath(platform::csidl::kAppData);
  if (app_data.empty()) return {};
  return platform::PathFromUtf8(app_data) / "Microsoft" / "Internet Explorer" / "Quick Launch" / "User Pinned" /
         "TaskBar" / "";
}

bool IsPortalExecutable(std::string_view file_name) {
  const std::string lower = platform::AsciiLower(file_name);
  return lower == "nimbo.exe" || lower == "nimbo";
}

// The pinned-taskbar folder is the user's: its place comes from the user's
// settings and any part of it may be a junction. It is named and written with
// the desktop user's own rights, so the link lands only where that user could
// write anyway.
bool WritePinnedShortcut() {
  if (!RunningAsPortal()) return false;
  bool written = false;
  platform::RunAsDesktopUser([&] {
    const std::filesystem::path folder = PinnedTaskbarFolder();
    common::WriteDebugLog(false, [&] { return "dtaskbar_path : " + platform::PathToUtf8(folder); });
    if (folder.empty() || !platform::Sys().files->DirectoryExists(folder)) return;
    const std::filesystem::path exe = ExecutablePath();
    written = WriteShellLink(exe, platform::PathToUtf8(PinnedShortcut(folder).filename()), folder, "", exe);
  });
  return written;
}

std::int32_t RefreshTaskbarIcon() {
  std::int32_t hr = 0;
  auto taskbar = platform::Sys().shell->CreateTaskbarList(hr);
  if (!taskbar) return hr;
  taskbar->ActivateTab(platform::TopWindow::Main);
  taskbar->SetActiveAlt(platform::TopWindow::Main);
  hr = taskbar->UnregisterTab(platform::TopWindow::Main);
  taskbar.reset();
  common::WriteDebugLog(false, "TaskBarIcon_Reflash");
  return hr;
}

std::int32_t ActivateTaskbarTab() {
  common::WriteDebugLog(false, "Active_TaskBarTab: False");
  platform::Platform& sys = platform::Sys();
  std::int32_t hr = 0;
  auto taskbar = sys.shell->CreateTaskbarList(hr);
  if (!taskbar) return hr;
  taskbar->ActivateTab(platform::TopWindow::Application);
  hr = taskbar->SetActiveAlt(platform::TopWindow::Application);
  sys.ui->SetForegroundWindow(platform::TopWindow::Application);
  taskbar->UnregisterTab(platform::TopWindow::Application);
  sys.ui->HideTopWindow(platform::TopWindow::Application);
  return hr;
}

void ReloadTaskbar(const std::function<void(std::uint32_t)>& wait_ms) {
  RefreshTaskbarIcon();
  ActivateTaskbarTab();
  if (wait_ms) wait_ms(500);
  if (!RunningAsPortal()) return;
  // A delete by name in the user's folder: with the user's own rights (see
  // WritePinnedShortcut).
  platform::RunAsDesktopUser([] {
    const std::filesystem::path folder = PinnedTaskbarFolder();
    platform::FileSystem& files = *platform::Sys().files;
    if (folder.empty() || !files.DirectoryExists(folder)) return;
    const std::filesystem::path link = PinnedShortcut(folder);
    if (files.FileExists(link)) files.DeleteFile(link);
  });
}

}  // namespace nimbo::desktop
