// Files, folders and versions, and the folders code may come from. Each
// catches its own errors, reports them through WriteDebugLog and returns a
// plain result; only GetDesktopPath lets an error escape. Texts are UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nimbo::common {

// ---- Files, folders and versions ----

// The file's fixed file version as "a.b.c.d", or "0.0.0.0" when it has none.
std::string GetAppVersionStr(const std::filesystem::path& file);
// Deletes the folder with everything in it (not to the recycle bin). False when
// the folder is missing, its path is too long for the shell (260 characters
// or more) or the shell operation fails.
bool DeleteDirectoryTree(const std::filesystem::path& folder);
// The current path of a shell special folder (csidl::kAppData, kLocalAppData),
// without a trailing separator; empty when it cannot be resolved.
std::string GetSpecialFolderPath(int csidl);
// The user's desktop folder. Throws std::runtime_error
// "SHGetPathFromIDList failed : invalid pidl" when the shell cannot name it.
std::string GetDesktopPath();

// ---- Where code may come from ----
//
// The program runs elevated on Windows: code it loads or starts, or hands to
// the audio service, comes only from folders that only administrators can
// change.

// The folder's name below the machine's common application data.
inline constexpr std::string_view kCodeFolderName = "Nimbo";
// The program's own administrators-only folder, <common application
// data>\Nimbo (C:\ProgramData\Nimbo; on Linux the user's state folder),
// made or checked at every call (FileSystem::PrepareAdminOnlyFolder: a
// folder someone else made first is moved aside, never used). The updater,
// the engine, the browser link, the loader library, the browser's data
// folder and the render-device backup live here. Empty (with an emitted log
// line) when no such folder can be had: then none of them is made.
std::filesystem::path CodeFolder();
// Whether `id` is what SystemInfo::DesktopUserId names a user with: a
// Windows SID ("S-1-" and decimal numbers joined by '-') or a posix user id
// (decimal), at most 184 characters; nothing a path could be made of.
bool IsUserIdName(std::string_view id);
// The desktop user's own folder below the code folder: CodeFolder()/<name>/
// <DesktopUserId> (C:\ProgramData\Nimbo\nimbo_Cache\S-1-5-21-...), made
// private (FileSystem::PreparePrivateFolder: administrators and SYSTEM only,
// no other user can read it). What else stands in CodeFolder()/<name> is
// the data an older build shared among all users there, and is deleted.
// Empty (with an emitted log line) when there is no code folder, the user
// cannot be named or the folder cannot be had.
std::filesystem::path DesktopUserCodeFolder(std::string_view name);
// The program's own folder (AppDir) when it may hold code the program
// takes: only when only administrators can change it (an installation under
// Program Files). A copy run from a user's folder takes no code from there
// (empty, with an emitted log line). What comes back is the folder's
// resolved path (FileSystem::ResolveAdminOnlyFolder): a link on the way
// there, which its owner could retarget later, is out of it, so a caller
// that goes on to use the folder uses this path, not AppDir.
std::filesystem::path TrustedAppDir();
// !TrustedAppDir().empty(), for a caller that uses no path of the folder.
bool AppDirHoldsTrustedCode();

}  // namespace nimbo::common
