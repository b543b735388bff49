#include "platform/win32/win32_filesystem.h"

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <vector>

#include "platform/types.h"
#include "platform/win32/win32_security.h"
#include "platform/win32/win32_util.h"

namespace nimbo::win32 {

namespace fs = std::filesystem;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD Attributes(const fs::path& path) { return ::GetFileAttributesW(path.c_str()); }

bool WriteAll(HANDLE file, const std::string& contents) {
  std::size_t done = 0;
  while (done < contents.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, contents.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

bool IsLinkOrMountPoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// The names in the folder a handle holds ("." and ".." left out), read on
// that handle (GetFileInformationByHandleEx with FileIdBothDirectoryInfo),
// not by a search by name that would open the folder again.
std::vector<std::wstring> NamesIn(HANDLE folder) {
  std::vector<std::wstring> names;
  // DWORD-aligned, as the entries are.
  std::vector<DWORD> buffer(16 * 1024);
  const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(DWORD));
  for (bool first = true;; first = false) {
    if (!::GetFileInformationByHandleEx(folder, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                                        buffer.data(), size)) {
      break;  // ERROR_NO_MORE_FILES at the end
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + at);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.emplace_back(name);
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  return names;
}

// Deletes the file, folder or link at `path` by handle: opened without
// following a link (a link, junction or any reparse point is deleted as
// itself, never entered), its type read on that handle, a plain folder
// emptied while its handle, held without FILE_SHARE_DELETE, keeps it from
// being renamed or swapped, then the object deleted through the handle
// (FileDispositionInfo). A read-only file loses that attribute first, on
// the same handle. The first failure's code.
UniqueHandle OpenForDelete(const std::wstring& path, DWORD access) {
  return UniqueHandle(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

DWORD DeleteByHandle(const std::wstring& path) {
  constexpr DWORD kDelete = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
  UniqueHandle handle = OpenForDelete(path, kDelete | FILE_LIST_DIRECTORY | SYNCHRONIZE);
  // A file whose DACL lets it be deleted but not read (DeleteFileW asks no
  // more than this either).
  if (!handle && ::GetLastError() == ERROR_ACCESS_DENIED) handle = OpenForDelete(path, kDelete);
  if (!handle) return ::GetLastError();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) return ::GetLastError();
  DWORD result = ERROR_SUCCESS;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO basic{};  // zero times: left as they are
    basic.FileAttributes = info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(handle.get(), FileBasicInfo, &basic, sizeof basic);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !IsLinkOrMountPoint(info.dwFileAttributes)) {
    for (const std::wstring& name : NamesIn(handle.get())) {
      const DWORD rc = DeleteByHandle(path + L"\\" + name);
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && result == ERROR_SUCCESS) result = rc;
    }
  }
  FILE_DISPOSITION_INFO disposition{TRUE};  // DeleteFile: on close
  if (!::SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition, sizeof disposition) &&
      result == ERROR_SUCCESS) {
    result = ::GetLastError();
  }
  return result;  // the object goes when the handle closes
}

}  // namespace

bool Win32FileSystem::FileExists(const fs::path& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool Win32FileSystem::DirectoryExists(const fs::path& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool Win32FileSystem::ReadFile(const fs::path& path, std::string& contents) {
  const UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) return false;
  std::string out;
  out.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return false;
    if (got == 0) break;
    out.append(buffer, got);
  }
  contents = std::move(out);
  return true;
}

bool Win32FileSystem::WriteFile(const fs::path& path, const std::string& contents) {
  const UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  return WriteAll(file.get(), contents);
}

bool Win32FileSystem::ReplaceFileAtomically(const fs::path& path, const std::string& contents) {
  if (!path.has_filename()) return false;
  const DWORD existing = Attributes(path);
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  static std::atomic<unsigned> counter{0};
  const std::wstring suffix = L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount());
  const fs::path temp = path.parent_path() / (L"." + path.filename().native() + suffix);
  {
    const UniqueHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    if (!WriteAll(file.get(), contents)) {
      ::DeleteFileW(temp.c_str());
      return false;
    }
  }
  // A reader that opened the target without FILE_SHARE_DELETE blocks the
  // rename for as long as it reads: try again for a short while.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    const DWORD error = ::GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
    ::Sleep(10);
  }
  ::DeleteFileW(temp.c_str());
  return false;
}

bool Win32FileSystem::DeleteFile(const fs::path& path) { return ::DeleteFileW(path.c_str()) != FALSE; }

bool Win32FileSystem::CreateDirectories(const fs::path& path) {
  // SHCreateDirectoryExW wants a full path.
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  if (!ec) ::SHCreateDirectoryExW(nullptr, full.c_str(), nullptr);
  return DirectoryExists(path);
}

platform::Error Win32FileSystem::DeleteTree(const fs::path& path) {
  std::wstring folder = path.native();
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  std::replace(folder.begin(), folder.end(), L'/', L'\\');
  const DWORD result = DeleteByHandle(folder);
  if (result == ERROR_PATH_NOT_FOUND) return platform::Error::kNotFound;
  return ErrorFromWin32(result);
}

bool Win32FileSystem::MoveFile(const fs::path& from, const fs::path& to, bool replace) {
  return ::MoveFileExW(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) != FALSE;
}

std::vector<platform::DirEntry> Win32FileSystem::ListDirectory(const fs::path& path) {
  std::vector<platform::DirEntry> entries;
  WIN32_FIND_DATAW data{};
  const std::wstring pattern = (path / L"*").native();
  HANDLE find = ::FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back(platform::DirEntry{Narrow(name), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                                         IsLinkOrMountPoint(data.dwFileAttributes)});
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  return entries;
}

bool Win32FileSystem::CreateDirectoryLink(const fs::path& link, const fs::path& target) {
  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE (Windows 10 1703 on); older
  // systems refuse the unknown flag, so they get the call without it.
  constexpr DWORD kAllowUnprivileged = 0x2;
  bool made = ::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | kAllowUnprivileged);
  if (!made && ::GetLastError() == ERROR_INVALID_PARAMETER) {
    made = ::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
  }
  if (!made) return false;
  // Some systems (wine among them) answer success without making anything:
  // only a link that is there counts.
  const DWORD attributes = Attributes(link);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  return true;
}

bool Win32FileSystem::RemoveDirectoryLink(const fs::path& link) { return ::RemoveDirectoryW(link.c_str()) != FALSE; }

bool Win32FileSystem::GetFileVersion(const fs::path& path, std::uint16_t (&words)[4]) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return false;
  std::vector<unsigned char> block(size);
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return false;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  words[0] = HIWORD(fixed->dwFileVersionMS);
  words[1] = LOWORD(fixed->dwFileVersionMS);
  words[2] = HIWORD(fixed->dwFileVersionLS);
  words[3] = LOWORD(fixed->dwFileVersionLS);
  return true;
}

std::optional<fs::path> Win32FileSystem::ResolveAdminOnlyFolder(const fs::path& folder) {
  return win32::ResolveAdminOnlyFolder(folder);
}

bool Win32FileSystem::PrepareAdminOnlyFolder(const fs::path& folder) {
  const std::lock_guard lock(prepared_mutex_);
  const DWORD attributes = Attributes(folder);
  const bool plain_folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                            !IsLinkOrMountPoint(attributes);
  if (plain_folder && prepared_.count(folder.wstring()) != 0) return true;
  if (!win32::PrepareAdminOnlyFolder(folder)) return false;
  prepared_.insert(folder.wstring());
  return true;
}

bool Win32FileSystem::PreparePrivateFolder(const fs::path& folder) {
  return PrepareAdminOnlyFolder(folder) && win32::MakeFolderPrivate(folder);
}

bool Win32FileSystem::IsOnFixedDisk(const fs::path& path) { return win32::IsOnFixedDisk(path); }

}  // namespace nimbo::win32
