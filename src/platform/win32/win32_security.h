// Who may change a folder, the program's administrators-only folder, the
// machine's own disks and the system's programs by their full path: the
// checks that keep an elevated program from taking code from places a
// standard user can change.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nimbo::win32 {

// The security descriptor PrepareAdminOnlyFolder gives its folder: owner
// Administrators; a protected DACL (nothing inherited from above) that is
// inherited by everything below: Administrators and SYSTEM full control,
// Users and LOCAL SERVICE (the audio service's account) read and execute.
inline constexpr wchar_t kAdminOnlyFolderSddl[] =
    L"O:BAG:SYD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;LS)";

// The first thing an elevated program's entry does: every later load of a
// library by name (LoadLibrary, the delay-loaded system DLLs) searches only
// the system folder, never the program's folder, the current folder or PATH.
// False when the system refuses (before Windows 8 without KB2533623).
bool RestrictDllSearchToSystemFolder();

// platform::FileSystem::ResolveAdminOnlyFolder: the folder's final path
// when only the administration can change it.
std::optional<std::filesystem::path> ResolveAdminOnlyFolder(const std::filesystem::path& folder);
// platform::FileSystem::PrepareAdminOnlyFolder.
bool PrepareAdminOnlyFolder(const std::filesystem::path& folder);
// Where the system keeps no file security (wine), records a folder an
// administrator's run of ours has just secured, so that later runs take it
// as administrators-only (as PrepareAdminOnlyFolder records its own folder).
// Does nothing where descriptors are kept: there they decide.
void RecordAdminOnlyFolder(const std::filesystem::path& folder);
// The DACL MakeFolderPrivate sets: protected, inherited by everything below,
// Administrators and SYSTEM full control, no one else.
inline constexpr wchar_t kPrivateFolderSddl[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
// Sets kPrivateFolderSddl on a folder PrepareAdminOnlyFolder made, through
// one handle opened without following a link (the folder itself a link or
// mount point: refused). Content made earlier takes the new inherited
// entries. True on wine when it keeps no descriptors.
bool MakeFolderPrivate(const std::filesystem::path& folder);
// Whether this system keeps no security descriptor on files (wine: its
// ntdll exports wine_get_version; Windows' does not, and no user can change
// that).
bool SystemKeepsNoFileDescriptors();
// The final path of what a handle holds ("C:\Program Files\Nimbo"): links,
// mount points and substituted drives above it resolved, without the "\\?\"
// prefix. Empty for a network folder or when the system cannot name it.
std::wstring FinalPathOf(HANDLE handle);
// platform::FileSystem::IsOnFixedDisk.
bool IsOnFixedDisk(const std::filesystem::path& path);

// "<system folder>\name" (GetSystemDirectoryW): cmd.exe, net.exe.
std::filesystem::path SystemProgram(std::wstring_view name);
// "<Windows folder>\name" (GetWindowsDirectoryW): regedit.exe.
std::filesystem::path WindowsProgram(std::wstring_view name);

// Starts `file` with `parameters` through the desktop's own shell: the shell
// windows' desktop (IShellWindows::FindWindowSW(SWC_DESKTOP)), its top-level
// browser (IServiceProvider, SID_STopLevelBrowser), its active view
// (IShellBrowser::QueryActiveShellView), the view's background object
// (IShellView::GetItemObject(SVGIO_BACKGROUND) as IShellFolderViewDual), its
// Application (IShellDispatch2) and IShellDispatch2::ShellExecute. The
// program then runs in Explorer's process tree with the rights of the user
// at the desktop. The HRESULT; no fallback to a start of our own.
HRESULT ShellExecuteAsDesktopUser(const std::wstring& file, const std::wstring& parameters, const wchar_t* verb,
                                  int show);

}  // namespace nimbo::win32
