#include "platform/posix/posix_filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>
#include <cstdio>
#include <system_error>

#include "platform/posix/posix_util.h"
#include "platform/types.h"

namespace nimbo::posix {

namespace fs = std::filesystem;

namespace {

// The stamp is built from two parts so that this file's own code does not
// carry a complete stamp text that could be mistaken for a version.
constexpr std::string_view kStampHead = "NIMBO_FILE_";
constexpr std::string_view kStampTail = "VERSION=";

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Owned by this user or root, and no one else may write to it.
bool OnlyOwnerWrites(const struct stat& st) {
  return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in an open folder ("." and ".." left out), read through a
// duplicate so that the folder stays open for the caller.
bool NamesIn(int folder, std::vector<std::string>& names) {
  const int copy = ::dup(folder);
  if (copy < 0) return false;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return false;
  }
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return true;
}

// Deletes what the open folder holds, relative to it: a link is unlinked as
// a link, a folder is opened with O_NOFOLLOW (a link swapped in meanwhile is
// not entered) and emptied the same way. The first errno, or 0.
int DeleteFolderContent(int folder) {
  std::vector<std::string> names;
  if (!NamesIn(folder, names)) return errno;
  int result = 0;
  for (const std::string& name : names) {
    struct stat st {};
    int rc = 0;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      rc = errno == ENOENT ? 0 : errno;
    } else if (S_ISDIR(st.st_mode)) {
      const UniqueFd child(::openat(folder, name.c_str(), kOpenFolder));
      if (!child) {
        // Swapped for a link or a file since: removed as what it is now.
        rc = (errno == ELOOP || errno == ENOTDIR) && ::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno;
      } else {
        rc = DeleteFolderContent(child.get());
        if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && rc == 0) rc = errno;
      }
    } else if (::unlinkat(folder, name.c_str(), 0) != 0) {
      rc = errno == ENOENT ? 0 : errno;
    }
    if (rc != 0 && result == 0) result = rc;
  }
  return result;
}

}  // namespace

std::optional<fs::path> PosixFileSystem::ResolveAdminOnlyFolder(const fs::path& folder) {
  // Opened once, the folder itself no link; judged on that descriptor.
  const UniqueFd fd(::open(folder.c_str(), kOpenFolder));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || !OnlyOwnerWrites(st)) return std::nullopt;
  // Its real path, from the descriptor.
  std::error_code ec;
  const fs::path resolved = fs::read_symlink("/proc/self/fd/" + std::to_string(fd.get()), ec);
  if (ec || !resolved.is_absolute()) return std::nullopt;
  for (fs::path current = resolved.parent_path();; current = current.parent_path()) {
    struct stat above {};
    if (::lstat(current.c_str(), &above) != 0 || !S_ISDIR(above.st_mode) || !OnlyOwnerWrites(above)) {
      return std::nullopt;
    }
    if (current == current.root_path()) break;
  }
  return resolved;
}

bool PosixFileSystem::PrepareAdminOnlyFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) == 0) {
    return true;
  }
  // Someone else's folder, a link or a file: moved aside, never used.
  fs::path aside = folder;
  aside += ".untrusted-" + std::to_string(::getpid());
  if (::rename(folder.c_str(), aside.c_str()) != 0) return false;
  return ::mkdir(folder.c_str(), 0700) == 0;
}

bool PosixFileSystem::FileExists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool PosixFileSystem::DirectoryExists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PosixFileSystem::ReadFile(const fs::path& path, std::string& contents) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  contents = std::move(out);
  return true;
}

bool PosixFileSystem::WriteFile(const fs::path& path, const std::string& contents) {
  // A program or library written out of a payload (the updater, the engine)
  // must be runnable, as any .exe is on Windows: give ELF files the execute
  // bit wherever they are readable.
  const bool elf = contents.size() >= 4 && contents.compare(0, 4, "\x7f" "ELF") == 0;
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, elf ? 0755 : 0644));
  if (!fd) return false;
  if (elf) {
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0) {
      const mode_t mode = st.st_mode & 07777;
      ::fchmod(fd.get(), mode | ((mode & 0444) >> 2));
    }
  }
  return WriteAll(fd.get(), contents);
}

bool PosixFileSystem::ReplaceFileAtomically(const fs::path& path, const std::string& contents) {
  if (path.filename().empty()) return false;
  const fs::path folder = path.parent_path();
  std::string pattern = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  const UniqueFd fd(::mkstemp(pattern.data()));
  if (!fd) return false;
  const fs::path temp = pattern;
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      ::unlink(temp.c_str());
      return false;
    }
    mode = st.st_mode & 07777;
  }
  // Atomic for readers, as MoveFileEx is, and no more: not flushed to disk.
  // What goes through here is configuration the launcher writes again from
  // its own state at the next command (a slider move each time), where
  // waiting for the disk twice per write made every answer 10-20 ms late.
  const bool written = ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), contents);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool PosixFileSystem::DeleteFile(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

bool PosixFileSystem::SetUnixMode(const fs::path& path, std::uint32_t mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode & 0777)) == 0;
}

bool PosixFileSystem::CreateDirectories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return DirectoryExists(path);
}

platform::Error PosixFileSystem::DeleteTree(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return platform::Error::kNotFound;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 ? platform::Error::kOk : ErrorFromErrno(errno);
  const UniqueFd folder(::open(path.c_str(), kOpenFolder));
  if (!folder) {
    // A link swapped in since the look: removed as the link it is.
    if ((errno == ELOOP || errno == ENOTDIR) && ::unlink(path.c_str()) == 0) return platform::Error::kOk;
    return ErrorFromErrno(errno);
  }
  int result = DeleteFolderContent(folder.get());
  if (::rmdir(path.c_str()) != 0 && result == 0) result = errno;
  return result == 0 ? platform::Error::kOk : ErrorFromErrno(result);
}

bool PosixFileSystem::MoveFile(const fs::path& from, const fs::path& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str()) == 0;
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

std::vector<platform::DirEntry> PosixFileSystem::ListDirectory(const fs::path& path) {
  std::vector<platform::DirEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // is_directory follows links, as FindFirstFileW reports a directory link
    // as a directory.
    const bool is_dir = it->is_directory(type_ec);
    const bool is_link = it->is_symlink(type_ec);
    entries.push_back(platform::DirEntry{it->path().filename().string(), is_dir, is_link});
  }
  return entries;
}

bool PosixFileSystem::CreateDirectoryLink(const fs::path& link, const fs::path& target) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool PosixFileSystem::RemoveDirectoryLink(const fs::path& link) {
  struct stat st {};
  if (::lstat(link.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return ::unlink(link.c_str()) == 0;
  // RemoveDirectoryW also removes a plain empty folder.
  if (S_ISDIR(st.st_mode)) return ::rmdir(link.c_str()) == 0;
  return false;
}

std::optional<std::array<std::uint16_t, 4>> FindVersionStamp(std::string_view bytes) {
  std::string stamp;
  stamp.append(kStampHead).append(kStampTail);
  std::size_t at = 0;
  while ((at = bytes.find(stamp, at)) != std::string_view::npos) {
    std::size_t pos = at + stamp.size();
    at += 1;
    std::array<std::uint16_t, 4> words{};
    bool ok = true;
    for (std::size_t i = 0; i < 4 && ok; ++i) {
      std::uint32_t value = 0;
      std::size_t digits = 0;
      while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9' && digits < 6) {
        value = value * 10 + static_cast<std::uint32_t>(bytes[pos] - '0');
        ++pos;
        ++digits;
      }
      if (digits == 0 || value > 0xFFFF) ok = false;
      words[i] = static_cast<std::uint16_t>(value);
      const char want = i < 3 ? '.' : '\0';
      if (ok && (pos >= bytes.size() || bytes[pos] != want)) ok = false;
      ++pos;
    }
    if (ok) return words;
  }
  return std::nullopt;
}

bool PosixFileSystem::GetFileVersion(const fs::path& path, std::uint16_t (&words)[4]) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
  const auto size = static_cast<std::size_t>(st.st_size);
  // Mapped rather than read: an executable can be large and the scan touches
  // each page once.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (map == MAP_FAILED) return false;
  const auto found = FindVersionStamp(std::string_view(static_cast<const char*>(map), size));
  ::munmap(map, size);
  if (!found) return false;
  for (std::size_t i = 0; i < 4; ++i) words[i] = (*found)[i];
  return true;
}

}  // namespace nimbo::posix
