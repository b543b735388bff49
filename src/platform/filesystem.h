// Files and folders, shaped after the kernel32 / shell calls the program uses.
// Paths are std::filesystem paths in the platform's own form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"

namespace nimbo::platform {

struct DirEntry {
  std::string name;          // file name only
  bool is_directory = false;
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
  // SHFileOperationW(FO_DELETE, FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI):
  // deletes the folder with its content (a file or a link: only it). kNotFound
  // when nothing is at the path; otherwise the first failure, with the rest
  // still deleted.
  virtual Error DeleteTree(const std::filesystem::path& path) = 0;
  // MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING when replace).
  virtual bool MoveFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) = 0;
  // FindFirstFileW / FindNextFileW over the folder ("." and ".." left out).
  // Recursing into a directory link follows it.
  virtual std::vector<DirEntry> ListDirectory(const std::filesystem::path& path) = 0;
  // CreateSymbolicLinkW(link, target, SYMBOLIC_LINK_FLAG_DIRECTORY).
  virtual bool CreateDirectoryLink(const std::filesystem::path& link, const std::filesystem::path& target) = 0;
  // RemoveDirectoryW on a directory link (removes the link, not the target).
  virtual bool RemoveDirectoryLink(const std::filesystem::path& link) = 0;
  // Whether only administrators can change what the folder holds, so code
  // loaded from it is the administrators' choice. Windows: the folder (its
  // final path, links and substituted drives resolved) and every folder
  // above it are owned by Administrators, SYSTEM or TrustedInstaller, and no
  // allow entry of their DACLs (GetNamedSecurityInfoW) gives anyone else a
  // right to add, write, delete, rename or change permissions (above the
  // folder itself adding a subfolder is allowed: it changes nothing below);
  // a folder without a DACL (FAT, some shares) or on a network drive never
  // is. Posix: owned by this user or root with no group or other write bit,
  // up to "/".
  virtual bool IsAdminOnlyFolder(const std::filesystem::path& folder) = 0;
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
