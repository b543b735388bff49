// Files and folders through the wide kernel32 calls.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "platform/filesystem.h"

namespace nimbo::win32 {

class Win32FileSystem final : public platform::FileSystem {
 public:
  bool FileExists(const std::filesystem::path& path) override;
  bool DirectoryExists(const std::filesystem::path& path) override;
  bool ReadFile(const std::filesystem::path& path, std::string& contents) override;
  bool WriteFile(const std::filesystem::path& path, const std::string& contents) override;
  // A uniquely named file beside the target, written and closed, then
  // MoveFileExW(MOVEFILE_REPLACE_EXISTING). A reader that holds the target
  // open for a moment makes the move wait and try again briefly.
  bool ReplaceFileAtomically(const std::filesystem::path& path, const std::string& contents) override;
  bool DeleteFile(const std::filesystem::path& path) override;
  bool CreateDirectories(const std::filesystem::path& path) override;
  // Walks the tree itself by handle rather than through SHFileOperationW
  // (see platform::FileSystem::DeleteTree), so that a link, junction or any
  // reparse point at any level is removed as itself and what it points at is
  // never entered. Read-only files go too. 0 on success, else the Windows
  // error code (ERROR_FILE_NOT_FOUND when the folder is missing).
  platform::Error DeleteTree(const std::filesystem::path& path) override;
  bool MoveFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) override;
  std::vector<platform::DirEntry> ListDirectory(const std::filesystem::path& path) override;
  // CreateSymbolicLinkW with SYMBOLIC_LINK_FLAG_DIRECTORY (and, where the
  // system knows it, the flag that lets an unelevated developer-mode user
  // make one). False unless the link is there afterwards.
  bool CreateDirectoryLink(const std::filesystem::path& link, const std::filesystem::path& target) override;
  bool RemoveDirectoryLink(const std::filesystem::path& link) override;
  bool GetFileVersion(const std::filesystem::path& path, std::uint16_t (&words)[4]) override;
  // win32_security.h. A folder made or checked once by this process is
  // kept for the rest of it while it is still a plain folder: only
  // administrators can have changed it since.
  std::optional<std::filesystem::path> ResolveAdminOnlyFolder(const std::filesystem::path& folder) override;
  bool PrepareAdminOnlyFolder(const std::filesystem::path& folder) override;
  bool PreparePrivateFolder(const std::filesystem::path& folder) override;
  bool IsOnFixedDisk(const std::filesystem::path& path) override;

 private:
  std::mutex prepared_mutex_;
  std::set<std::wstring> prepared_;
};

}  // namespace nimbo::win32
