// The toolbox: small stateless helpers for files, the registry, COM server
// registration, machine identity, downloads, JSON log text and the payloads
// carried inside the executable. Each catches its own errors, reports them
// through WriteDebugLog where its call site enables that, and returns a plain
// result; only GetDesktopPath lets an error escape. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace nimbo::common {

using platform::RegRoot;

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
// Whether the program's own folder (AppDir) may hold code the program
// takes: only when only administrators can change it (an installation under
// Program Files). A copy run from a user's folder takes no code from there.
bool AppDirHoldsTrustedCode();

// ---- Registry (key paths use "\"; an empty value name is the default value) ----

// REG_SZ: the text plus one NUL, as UTF-16LE. Opens the key for writing or
// creates it with every missing level.
bool RegWriteStr(RegRoot root, std::string_view key, std::string_view name, std::string_view value);
// REG_DWORD: 4 bytes little-endian.
bool RegWriteInt(RegRoot root, std::string_view key, std::string_view name, std::int32_t value);
// REG_MULTI_SZ: the text plus one NUL. The caller's text already holds a NUL
// after every element, so "X\0" (2 characters) stores 6 bytes.
bool RegWriteMultiStr(RegRoot root, std::string_view key, std::string_view name, std::string_view value);
// Deletes the key (with recursive, its subkeys first). A key directly below
// a root (no "\" in the path) is never deleted.
bool RegDeleteKeyTree(RegRoot root, std::string_view key, bool recursive);
// Deletes one value; false when the key cannot be opened or the value is missing.
bool RegDeleteValueDirect(RegRoot root, std::string_view key, std::string_view name);
// Deletes one value, creating the key when it is missing (it is left empty).
bool DeleteRegistryValue(RegRoot root, std::string_view key, std::string_view name);
// The key can be opened for writing in the 64-bit view.
bool RegKeyExists(RegRoot root, std::string_view key);

// ---- COM server registration ----

// Loads the library and calls DllRegisterServer (install true) or
// DllUnregisterServer; true only when the entry exists and returns S_OK.
bool RegisterServerDll(const std::filesystem::path& dll, bool install);

// ---- System identity ----

bool IsWin64();
bool IsWindows8OrLater();
// First adapter with a hardware address, as "00:1A:2B:3C:4D:5E"; empty when none.
std::string GetMacAddress();
// GET of the address lookup (setting NIMBO_IP_LOOKUP_URL, connect time-out
// 3000 ms) and its "ip" member. A found address is also stored in
// State().PublicIP; on any failure the result is empty and PublicIP unchanged.
std::string GetPublicIP();

// ---- Downloads ----

void ClearUrlCache();
// Downloads the address into the file, bypassing any cache; FTP addresses may
// take a user and password. True when the whole body was written.
bool DownloadUrlToFile(const std::string& url, const std::filesystem::path& file,
                       const std::string& user = {}, const std::string& password = {});

// ---- JSON log text ----

// Indented rendering of a JSON object text; empty when the text is not an object.
std::string FormatJsonText(std::string_view json);

// ---- Embedded payloads ----

// Whether a ZIP member name stays inside the folder it is extracted to: not
// empty, not absolute (no leading separator, no drive), no ".." part and no
// ":" in any part. "\" counts as a separator like "/".
bool IsSafeMemberName(std::string_view name);

// What stopped an extraction.
enum class ZipExtractError {
  None,
  NotAnArchive,   // the bytes are no readable ZIP archive
  UnsafeMember,   // a member name would leave the target folder; it is never written
  DamagedMember,  // a member's data is damaged, encrypted or packed with another method
  Unwritable,     // a folder could not be made or a file not written
};

struct ZipExtraction {
  ZipExtractError error = ZipExtractError::None;
  std::string message;             // what went wrong, naming the member or the path
  std::vector<std::string> files;  // the files written, "/"-separated below target, in archive order
  bool ok() const { return error == ZipExtractError::None; }
};

// The one ZIP extraction of the program, the payloads' and the updater's:
// unpacks the archive held in `bytes` (read by the platform's ZIP reader)
// into `target`, member by member in archive order, through the platform's
// files. Folders named by members (or their paths) are made; a file member
// is read and checked before anything is done to its target: an existing
// file is deleted and written anew (replace_existing), or kept and the member
// skipped. A member stored with Unix permission bits gets them where the
// file system has such bits. The first failure stops the extraction: earlier
// members stay, the failing member's file is never left behind half-written,
// and the result names what went wrong. Paths are joined in the separator
// style of `target` ("C:\app\" + "sub/a.txt" -> "C:\app\sub\a.txt").
ZipExtraction ExtractZipArchive(std::string bytes, const std::filesystem::path& target, bool replace_existing);

// Unpacks the payload archive `name` into `target` (ExtractZipArchive), in
// archive order, creating the folders named in member paths. replace_existing: an existing file is
// deleted and written anew; otherwise it is kept and the member skipped. The
// first error stops the extraction (earlier members stay) and is logged
// (disabled) as "<operation_name> : <message>"; a member whose name would
// leave the target folder is refused with an emitted debug line and stops it
// too. True when every member was handled.
bool ExtractPayloadArchive(std::string_view name, const std::filesystem::path& target,
                           bool replace_existing, std::string_view operation_name);

// Unpacks the updater archive "UPDATE_" into CodeFolder(), replacing existing
// files. True when it was unpacked whole.
bool UnpackUpdater();

}  // namespace nimbo::common
