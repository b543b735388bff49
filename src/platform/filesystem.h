// Files and folders, shaped after the kernel32 / shell calls the program uses.
// Paths are std::filesystem paths in the platform's own form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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
  // deletes the folder with its content; returns the operation's result, 0 on success.
  virtual int DeleteTree(const std::filesystem::path& path) = 0;
  // MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING when replace).
  virtual bool MoveFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) = 0;
  // FindFirstFileW / FindNextFileW over the folder ("." and ".." left out).
  // Recursing into a directory link follows it.
  virtual std::vector<DirEntry> ListDirectory(const std::filesystem::path& path) = 0;
  // CreateSymbolicLinkW(link, target, SYMBOLIC_LINK_FLAG_DIRECTORY).
  virtual bool CreateDirectoryLink(const std::filesystem::path& link, const std::filesystem::path& target) = 0;
  // RemoveDirectoryW on a directory link (removes the link, not the target).
  virtual bool RemoveDirectoryLink(const std::filesystem::path& link) = 0;
  // GetFileVersionInfoSizeW + GetFileVersionInfoW + VerQueryValueW("\"): the
  // four words of the fixed file version, or false when the file has none.
  virtual bool GetFileVersion(const std::filesystem::path& path, std::uint16_t (&words)[4]) = 0;
};

}  // namespace nimbo::platform
