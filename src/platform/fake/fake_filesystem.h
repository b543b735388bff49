// The fake file system: an in-memory tree of files, folders and directory
// links, with per-file version information and injectable faults.
//
// Paths are posix-style absolute paths ("/Program Files/Nimbo/nimbo.exe");
// a backslash is taken as a separator too, so text built the Windows way
// ("...\eq_data\config") lands in the same place. A relative path is taken
// relative to "/"; a drive is just a folder below it, so a real Windows path
// ("C:\Users\...\Temp\x") is stored as "/C:/Users/.../Temp/x". Names are
// UTF-8 text on every system: paths are read with PathToUtf8, and the test
// drivers take text as UTF-8 (PathArg), never in the ANSI code page. Names
// compare without regard to ASCII case, as on Windows, and keep the case
// they were created with. "/" always exists.
//
// The interface calls behave like their Windows counterparts: writing needs
// the parent folder, a folder cannot be written as a file, a directory link
// counts as a directory and is followed inside paths, DeleteTree removes a
// link at any level of the tree (the top one too) without touching its
// target, ListDirectory marks links (is_link).
//
// Every file, folder and link has an identity (a folder moved keeps it, one
// made anew at the same name has another), as a file index does: a check
// that opens a folder once judges what it opened, and SetBetweenCheckSteps
// lets a test change the tree between the open and the rest of the check.
//
// Operation log lines (mutations only; reads are not logged):
//   "WriteFile <path>", "ReplaceFile <path>", "DeleteFile <path>",
//   "CreateDirectories <path>", "DeleteTree <path> -> <result>",
//   "MoveFile <from> -> <to>", "CreateDirectoryLink <link> -> <target>",
//   "RemoveDirectoryLink <link>"; a refused call ends with " FAILED".
//
// The test helpers below (AddFile, Read, ...) ignore faults and are not
// logged. Thread-safe.
//
// Whose rights: every logged call and every ReadFile is also kept in
// FileAccesses with the rights it ran under (fake_user_rights.h). A change
// made with the desktop user's rights inside a folder standard users cannot
// change (see IsAdminOnlyFolder; the resolved path counts, links followed)
// is refused like a faulted one, as the user's own token would be.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_util.h"
#include "platform/fake/fake_user_rights.h"
#include "platform/fake/operation_log.h"
#include "platform/filesystem.h"

namespace nimbo::fake {

// What a fault refuses (bit set).
enum FsFault : std::uint32_t {
  kFsFaultRead = 1u << 0,    // ReadFile
  kFsFaultWrite = 1u << 1,   // WriteFile, ReplaceFileAtomically, MoveFile onto it
  kFsFaultDelete = 1u << 2,  // DeleteFile, DeleteTree, RemoveDirectoryLink, MoveFile away
  kFsFaultCreate = 1u << 3,  // CreateDirectories, CreateDirectoryLink
  kFsFaultAll = 0xF,
};

class FakeFileSystem : public platform::FileSystem {
 public:
  using Version = std::array<std::uint16_t, 4>;

  explicit FakeFileSystem(OperationLog& log);

  // platform::FileSystem
  bool FileExists(const std::filesystem::path& path) override;
  bool DirectoryExists(const std::filesystem::path& path) override;
  bool ReadFile(const std::filesystem::path& path, std::string& contents) override;
  bool WriteFile(const std::filesystem::path& path, const std::string& contents) override;
  bool ReplaceFileAtomically(const std::filesystem::path& path, const std::string& contents) override;
  bool DeleteFile(const std::filesystem::path& path) override;
  bool CreateDirectories(const std::filesystem::path& path) override;
  platform::Error DeleteTree(const std::filesystem::path& path) override;
  bool MoveFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) override;
  std::vector<platform::DirEntry> ListDirectory(const std::filesystem::path& path) override;
  bool CreateDirectoryLink(const std::filesystem::path& link, const std::filesystem::path& target) override;
  bool RemoveDirectoryLink(const std::filesystem::path& link) override;
  bool GetFileVersion(const std::filesystem::path& path, std::uint16_t (&words)[4]) override;
  // Opens the folder (links above it followed, the folder itself a link:
  // refused), runs the SetBetweenCheckSteps hook, then judges what it
  // opened: a folder is admin-only unless it or a folder above it was marked
  // user-writable (SetUserWritable); the deepest mark decides, and a folder
  // made by PrepareAdminOnlyFolder is admin-only. The fake has no share
  // modes: where Windows' handle, held without FILE_SHARE_DELETE, would keep
  // the folder in place, the fake refuses a name that no longer leads to
  // the folder it opened. The resolved path is the opened folder's.
  std::optional<std::filesystem::path> ResolveAdminOnlyFolder(const std::filesystem::path& folder) override;
  // Keeps an existing folder only when PrepareAdminOnlyFolder made it and
  // the name still leads to what was opened after the SetBetweenCheckSteps
  // hook; anything else there is moved aside to "<folder>.untrusted"
  // (".untrusted2", ...) first. A create fault on the folder refuses it, and
  // so does a delete fault on something that would have to be moved aside
  // (a user holds it open). Log: "PrepareAdminOnlyFolder <path>" (+ " moved
  // aside <new>", " FAILED").
  bool PrepareAdminOnlyFolder(const std::filesystem::path& folder) override;
  // PrepareAdminOnlyFolder, then the folder is marked private (IsPrivate).
  // Log: "PreparePrivateFolder <path>" (+ " FAILED").
  bool PreparePrivateFolder(const std::filesystem::path& folder) override;
  // False below a folder marked with SetNotFixedDisk.
  bool IsOnFixedDisk(const std::filesystem::path& path) override;

  // --- test drivers: seeding (no log, no faults) -------------------------
  // Creates the file (and every missing parent folder), replacing its content.
  void AddFile(const PathArg& path, const std::string& contents = {});
  // Creates the folder and every missing parent.
  void AddDirectory(const PathArg& path);
  // Creates a directory link (parents created) pointing at target.
  void AddDirectoryLink(const PathArg& link, const PathArg& target);
  // Version information of a file (kept until the file is deleted; a write
  // keeps it, as the test decides what the bytes stand for). The file is
  // created empty when missing.
  void SetFileVersion(const PathArg& path, Version version);
  void ClearFileVersion(const PathArg& path);
  // Removes a file, link or folder with its content.
  void Remove(const PathArg& path);

  // --- test drivers: who may write ----------------------------------------
  // Marks the folder (created when missing) and what lies below it as one a
  // standard user can change (true) or not (false).
  void SetUserWritable(const PathArg& folder, bool writable);
  // The path and everything below it lie on a drive that is no fixed disk.
  void SetNotFixedDisk(const PathArg& path);

  // --- test drivers: races -----------------------------------------------
  // Runs `hook` once, in the next admin-only check (ResolveAdminOnlyFolder,
  // PrepareAdminOnlyFolder) between its open of the folder and its other
  // steps, without the fake's lock: it may change the tree (swap the folder
  // for a link, as a user racing the check would).
  void SetBetweenCheckSteps(std::function<void()> hook);

  // --- test drivers: faults ----------------------------------------------
  // Calls of the kinds in `what` on `path` or anything below it fail
  // (returning false / a non-zero DeleteTree result) without effect.
  void AddFault(const PathArg& path, std::uint32_t what);
  void FailWrites(const PathArg& path) { AddFault(path, kFsFaultWrite); }
  void FailDeletes(const PathArg& path) { AddFault(path, kFsFaultDelete); }
  void FailCreates(const PathArg& path) { AddFault(path, kFsFaultCreate); }
  void FailReads(const PathArg& path) { AddFault(path, kFsFaultRead); }
  void ClearFaults();

  // --- inspection (no log) ------------------------------------------------
  bool Exists(const PathArg& path) const;       // anything, link not followed
  bool IsFile(const PathArg& path) const;       // links followed
  bool IsDirectory(const PathArg& path) const;  // links followed
  // A folder PreparePrivateFolder made (no other user may read it).
  bool IsPrivate(const PathArg& path) const;
  bool IsLink(const PathArg& path) const;
  std::optional<std::filesystem::path> LinkTarget(const PathArg& link) const;
  // The file's content, following links; nullopt when it is no file.
  std::optional<std::string> Read(const PathArg& path) const;
  std::optional<Version> FileVersion(const PathArg& path) const;
  // Every path in the tree (links not followed), sorted, "/" left out.
  std::vector<std::string> AllPaths() const;
  // The paths below `folder` (links not followed), sorted.
  std::vector<std::string> PathsUnder(const PathArg& folder) const;
  // How many interface calls wrote this path (WriteFile/ReplaceFileAtomically).
  int WriteCount(const PathArg& path) const;
  // The canonical text form of a path as the fake stores it.
  static std::string Normalize(const PathArg& path);

  // One interface call and the rights it ran under (kRightsDesktopUser or
  // kRightsProgram). `operation` is the call's log line ("DeleteFile /x",
  // "WriteFile /y FAILED"), or "ReadFile <resolved path>" (+ " FAILED").
  struct FileAccess {
    std::string operation;
    std::string rights;
  };
  // Every recorded call, oldest first.
  std::vector<FileAccess> FileAccesses() const;
  void ClearFileAccesses();

 private:
  enum class Kind { File, Directory, Link };
  static std::uint64_t NextNodeId() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
  }
  struct Node {
    std::uint64_t id = NextNodeId();  // kept by copies (a move), new for a node made anew
    Kind kind = Kind::File;
    std::string path;  // display form (case as created)
    std::string data;
    std::optional<Version> version;
    std::string target;  // links: normalized target
    int writes = 0;
    std::optional<bool> user_writable;  // folders: a mark of SetUserWritable
    bool admin_folder = false;          // made by PrepareAdminOnlyFolder
    bool private_folder = false;        // made by PreparePrivateFolder
  };

  static std::string KeyOf(const std::string& normalized);
  static std::string ParentOf(const std::string& normalized);
  static std::string LeafOf(const std::string& normalized);
  // Follows directory links in every component (the last one too when
  // follow_last). Returns the normalized resolved path. Caller holds mutex_.
  std::string Resolve(const std::filesystem::path& path, bool follow_last) const;
  std::string ResolveText(const std::string& normalized, bool follow_last, int depth) const;
  const Node* Find(const std::string& normalized) const;
  Node* Find(const std::string& normalized);
  bool IsDirNode(const std::string& normalized) const;  // a folder, or a link (resolved) to one
  bool Faulted(const std::string& normalized, std::uint32_t what) const;
  void MakeParents(const std::string& normalized);
  void MoveLocked(const std::string& src, const std::string& dst);
  // The SetBetweenCheckSteps hook, once (empty when none).
  std::function<void()> TakeBetweenCheckSteps();
  bool WriteLocked(const std::filesystem::path& path, const std::string& contents, const char* op);
  // A change the calling thread's rights do not allow at that place.
  bool DeniedToDesktopUser(const std::string& normalized) const;
  // Caller holds mutex_.
  void Log(std::string line) {
    accesses_.push_back({line, std::string(CurrentRights())});
    log_.Add(std::move(line));
  }

  OperationLog& log_;
  mutable std::mutex mutex_;
  std::map<std::string, Node> nodes_;  // by KeyOf(normalized)
  std::vector<std::pair<std::string, std::uint32_t>> faults_;  // key, bits
  std::vector<std::string> not_fixed_;                           // keys
  std::function<void()> between_check_steps_;
  std::vector<FileAccess> accesses_;
};

}  // namespace nimbo::fake
