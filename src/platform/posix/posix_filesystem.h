// Real files and folders on Linux.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/filesystem.h"

namespace nimbo::posix {

class PosixFileSystem final : public platform::FileSystem {
 public:
  bool FileExists(const std::filesystem::path& path) override;
  bool DirectoryExists(const std::filesystem::path& path) override;
  bool ReadFile(const std::filesystem::path& path, std::string& contents) override;
  bool WriteFile(const std::filesystem::path& path, const std::string& contents) override;
  // Writes a temporary file in the target's folder, flushes it to disk, then
  // renames it over the target (rename is atomic within one file system) and
  // flushes the folder. The target keeps its permission bits.
  bool ReplaceFileAtomically(const std::filesystem::path& path, const std::string& contents) override;
  bool DeleteFile(const std::filesystem::path& path) override;
  // chmod with the permission bits only (mode & 0777).
  bool SetUnixMode(const std::filesystem::path& path, std::uint32_t mode) override;
  bool CreateDirectories(const std::filesystem::path& path) override;
  // Removes the folder and everything in it, walking by descriptor (openat
  // with O_NOFOLLOW | O_DIRECTORY, unlinkat relative to the open folder);
  // links at any level, the top one too, are removed, never followed. 0 on
  // success, else a Windows error code (2 when missing).
  platform::Error DeleteTree(const std::filesystem::path& path) override;
  bool MoveFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) override;
  std::vector<platform::DirEntry> ListDirectory(const std::filesystem::path& path) override;
  bool CreateDirectoryLink(const std::filesystem::path& link, const std::filesystem::path& target) override;
  bool RemoveDirectoryLink(const std::filesystem::path& link) override;
  // This program never runs with more rights than its user: "admin-only"
  // means only this user (or root) can change it.
  std::optional<std::filesystem::path> ResolveAdminOnlyFolder(const std::filesystem::path& folder) override;
  bool PrepareAdminOnlyFolder(const std::filesystem::path& folder) override;
  // The folder PrepareAdminOnlyFolder makes is this user's alone already.
  bool PreparePrivateFolder(const std::filesystem::path& folder) override { return PrepareAdminOnlyFolder(folder); }
  bool IsOnFixedDisk(const std::filesystem::path& /*path*/) override { return true; }
  // Our own programs and libraries carry the stamp that nimbo_set_file_version
  // puts in: "NIMBO_FILE_VERSION=a.b.c.d" and a NUL. Any other file has no version.
  bool GetFileVersion(const std::filesystem::path& path, std::uint16_t (&words)[4]) override;
};

// Reads the first well-formed version stamp in `bytes` (exposed for tests).
std::optional<std::array<std::uint16_t, 4>> FindVersionStamp(std::string_view bytes);

}  // namespace nimbo::posix
