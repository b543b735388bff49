// Files and folders, shaped after the kernel32 / shell calls the program uses.
// Paths are std::filesystem paths in the platform's own form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace nimbo::platform {

struct DirEntry {
  std::string name;          // file name only
  bool is_directory = false;
  // A link of any kind (symbolic link, junction, any other reparse point):
  // is_directory tells where it leads, this that entering it leaves the tree.
  bool is_link = false;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // GetFileAttributesW, not a directory.
  virtual bool FileExists(const std::filesystem::path& path) = 0;
  // GetFileAttributesW with FILE_ATTRIBUTE_DIRECTORY (a directory link counts).
  virtual bool DirectoryExists(const std::filesystem::path& path) = 0;
  // CreateFileW(GENERIC_READ) + ReadFile of the whole file.
  virtual bool ReadFile(const std::filesystem::path& path, std::string& contents) = 0;
  // CreateFileW(CREATE_ALWAYS) + WriteFile: replaces the file in place.
  virtual bool WriteFile(const std::filesystem::path& path, const std::string& contents) = 0;
  // Writes beside the target, then MoveFileExW(MOVEFILE_REPLACE_EXISTING): a
  // reader sees the old file or the new one, never a part.
  virtual bool ReplaceFileAtomically(const std::filesystem::path& path, const std::string& contents) = 0;
  // DeleteFileW.
  virtual bool DeleteFile(const std::filesystem::path& path) = 0;
  // chmod: gives a file the permission bits (rwx of owner, group and others)
  // an archive stored for it. Windows has no such call and its files no such
  // bits: a file system without them (the win32 backend, the fake) keeps this
  // default, which changes nothing and succeeds.
  virtual bool SetUnixMode(const std::filesystem::path& /*path*/, std::uint32_t /*mode*/) { return true; }
  // SHCreateDirectoryExW: creates every missing level; true when it exists after.
  virtual bool CreateDirectories(const std::filesystem::path& path) = 0;
  // Deletes the folder with its content (a file or a link: only it), walking
  // by handle rather than by name: each folder is opened without following a
  // link (Windows: FILE_FLAG_OPEN_REPARSE_POINT, held without
  // FILE_SHARE_DELETE while its content goes, so it cannot be renamed or
  // swapped meanwhile; posix: openat with O_NOFOLLOW | O_DIRECTORY), and a
  // link found at any level, the top one included, is removed as a link,
  // never entered. kNotFound when nothing is at the path; otherwise the first
  // failure, with the rest still deleted.
  virtual Error DeleteTree(const std::filesystem::path& path) = 0;
  // MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING when replace).
  virtual bool MoveFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) = 0;
  // FindFirstFileW / FindNextFileW over the folder ("." and ".." left out).
  // Recursing into a directory link follows it: a walk that must stay inside
  // the tree skips entries with is_link.
  virtual std::vector<DirEntry> ListDirectory(const std::filesystem::path& path) = 0;
  // CreateSymbolicLinkW(link, target, SYMBOLIC_LINK_FLAG_DIRECTORY).
  virtual bool CreateDirectoryLink(const std::filesystem::path& link, const std::filesystem::path& target) = 0;
  // RemoveDirectoryW on a directory link (removes the link, not the target).
  virtual bool RemoveDirectoryLink(const std::filesystem::path& link) = 0;
  // Whether only administrators can change what the folder holds, so code
  // loaded from it is the administrators' choice; when so, the folder's
  // resolved path, which the caller uses from then on in place of the one
  // it asked about (a link on the way, which a user may retarget later, is
  // then out of the path). Windows: the folder is opened once
  // (FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS); on that
  // handle it must be a plain folder (the folder itself a link or mount
  // point: refused), owned by Administrators, SYSTEM or TrustedInstaller,
  // with no allow entry of its DACL (GetSecurityInfo) giving anyone else a
  // right to add, write, delete, rename or change permissions; its final
  // path (GetFinalPathNameByHandleW: links and substituted drives above it
  // resolved) and every folder above that pass the same owner and DACL
  // rules (above the folder itself adding a subfolder is allowed: it
  // changes nothing below). A folder without a DACL (FAT, some shares) or on
  // a network drive never passes. Posix: the folder itself no symbolic
  // link, opened once (O_NOFOLLOW | O_DIRECTORY), owned by this user or root
  // with no group or other write bit, and so every folder above its real
  // path up to "/". nullopt when it does not pass.
  virtual std::optional<std::filesystem::path> ResolveAdminOnlyFolder(const std::filesystem::path& folder) = 0;
  // The same check for a caller that goes on using no path of the folder.
  bool IsAdminOnlyFolder(const std::filesystem::path& folder) { return ResolveAdminOnlyFolder(folder).has_value(); }
  // Makes `folder` (its parent must exist) the program's own folder for
  // code it unpacks and data it trusts. Windows: CreateDirectoryW with the
  // owner Administrators and a protected DACL, inherited by everything made
  // below it: Administrators and SYSTEM full control, Users and LOCAL
  // SERVICE (the audio service's account) read and execute. An existing
  // folder is kept only when it is a plain folder (no link) with exactly
  // that owner and no write right for anyone else; anything else at the
  // path (a folder a user made first, a link) is renamed aside and the
  // folder made anew: what it holds is never used. Posix: mode 0700, owned
  // by this user. False when no such folder could be had.
  virtual bool PrepareAdminOnlyFolder(const std::filesystem::path& folder) = 0;
  // PrepareAdminOnlyFolder, then one user's data kept from every other
  // user: Windows, a protected DACL set on the opened folder (SetSecurityInfo,
  // no link followed) with Administrators and SYSTEM full control and no
  // entry for Users or LOCAL SERVICE, so no one else may even read it (wine,
  // which keeps no descriptors, accepts the folder as made). Posix: the same
  // 0700 folder. False when no such folder could be had.
  virtual bool PreparePrivateFolder(const std::filesystem::path& folder) = 0;
  // GetDriveTypeW(root) == DRIVE_FIXED, and the drive is neither a
  // substituted folder (QueryDosDeviceW) nor on a USB, SD or FireWire bus
  // (IOCTL_STORAGE_QUERY_PROPERTY): one of the machine's own disks. Posix:
  // always true.
  virtual bool IsOnFixedDisk(const std::filesystem::path& path) = 0;
  // GetFileVersionInfoSizeW + GetFileVersionInfoW + VerQueryValueW("\"): the
  // four words of the fixed file version, or false when the file has none.
  virtual bool GetFileVersion(const std::filesystem::path& path, std::uint16_t (&words)[4]) = 0;
};

}  // namespace nimbo::platform
