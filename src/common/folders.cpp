/*
 * Finds the folders the program uses, above all the ones code may come from. CodeFolder makes or
 * checks the administrators-only root under common application data. DesktopUserCodeFolder builds
 * a private per-user folder beneath it and clears out other shared leftovers there. TrustedAppDir
 * accepts AppDir only when it resolves to an administrators-only folder. All file and shell work
 * goes through platform::Sys(), and paths become text as UTF-8.
 */
#include "common/folders.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>

#include "common/debug_log.h"
#include "common/shared_state.h"
#include "platform/path_utf8.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace nimbo::common {

namespace {

// The shell's fixed path buffer: 260 characters plus the NUL, and the second
// NUL its multi-path form needs.
constexpr std::size_t kShellPathLimit = 260;

// Every path that becomes log or result text goes through this single UTF-8 conversion.
std::string PathText(const std::filesystem::path& path) { return platform::PathToUtf8(path); }

}  // namespace

// ---- Files, folders and versions ----

std::string GetAppVersionStr(const std::filesystem::path& file) {
  std::string message = "the file has no version information";
  try {
    std::uint16_t words[4] = {0, 0, 0, 0};
    if (platform::Sys().files->GetFileVersion(file, words)) {
      return std::to_string(words[0]) + "." + std::to_string(words[1]) + "." +
             std::to_string(words[2]) + "." + std::to_string(words[3]);
    }
  } catch (const std::exception& e) {
    message = e.what();
  }
  WriteDebugLog(false, [&] { return "GetAppVersionStr : " + PathText(file) + "," + message; });
  return "0.0.0.0";
}

bool DeleteDirectoryTree(const std::filesystem::path& folder) {
  platform::FileSystem& files = *platform::Sys().files;
  if (folder.empty() || !files.DirectoryExists(folder)) return false;
  // A longer path would not fit the shell's buffer; cutting it would name a
  // different (parent) folder, so it is refused instead.
  if (platform::Utf8ToUtf16(PathText(folder)).size() >= kShellPathLimit) return false;
  return files.DeleteTree(folder) == platform::Error::kOk;
}

std::string GetSpecialFolderPath(int csidl) {
  try {
    // Trailing separators are trimmed, but a one-character path is kept: "C:\p\" becomes "C:\p"
    // while "/" stays "/".
    std::string path = PathText(platform::Sys().shell->GetSpecialFolderPath(csidl));
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
  } catch (const std::exception& e) {
    WriteDebugLog(false, [&] { return std::string("GetSpecialFolderPath : ") + e.what(); });
    return {};
  }
}

std::filesystem::path CodeFolder() {
  platform::Platform& sys = platform::Sys();
  const std::filesystem::path common = sys.shell->GetSpecialFolderPath(platform::csidl::kCommonAppData);
  if (common.empty()) {
    WriteDebugLog(true, "CodeFolder : the common application data folder is unknown");
    return {};
  }
  // The parent is the system's (on Linux the user's state folder, which may
  // not exist yet).
  if (!sys.files->DirectoryExists(common)) sys.files->CreateDirectories(common);
  const std::filesystem::path folder = common / platform::PathFromUtf8(kCodeFolderName);
  // Makes or checks the folder in one step; on failure the empty result tells callers to make none
  // of the folders meant to live here.
  if (!sys.files->PrepareAdminOnlyFolder(folder)) {
    WriteDebugLog(true, [&] { return "CodeFolder : " + PathText(folder) + " cannot be made the administrators' only"; });
    return {};
  }
  return folder;
}

bool IsUserIdName(std::string_view id) {
  constexpr std::size_t kLongestId = 184;  // the longest SID's string form
  if (id.empty() || id.size() > kLongestId) return false;
  std::string_view numbers = id;
  // The SID prefix is stripped so the rest is checked as numbers; without it the whole text must
  // be plain decimal, e.g. "1000".
  if (id.starts_with("S-1-")) numbers.remove_prefix(4);
  if (numbers.empty() || numbers.front() == '-' || numbers.back() == '-') return false;
  char previous = '\0';
  for (const char c : numbers) {
    const bool digit = c >= '0' && c <= '9';
    // Dashes pass only in the SID form and never twice in a row; with the end checks above,
    // "S-1-5-21" passes while "S-1-5--21", "S-1-" and "5-21" fail.
    if (!digit && !(c == '-' && id.starts_with("S-1-") && previous != '-')) return false;
    previous = c;
  }
  return true;
}

std::filesystem::path DesktopUserCodeFolder(std::string_view name) {
  platform::Platform& sys = platform::Sys();
  const std::filesystem::path code = CodeFolder();
  if (code.empty()) return {};
  const std::string text(name);
  const std::string user = sys.system->DesktopUserId();
  // The id becomes a path component, so anything not shaped like an id is refused before any
  // folder is touched.
  if (!IsUserIdName(user)) {
    WriteDebugLog(true, "DesktopUserCodeFolder : the desktop user cannot be named; no " + text + " folder");
    return {};
  }
  const std::filesystem::path shared = code / platform::PathFromUtf8(text);
  if (!sys.files->DirectoryExists(shared)) sys.files->CreateDirectories(shared);
  // An older build kept one user's session here for every user to read;
  // it lies inside the administrators-only folder, so what is deleted is
  // never somewhere a user's link leads.
  for (const platform::DirEntry& entry : sys.files->ListDirectory(shared)) {
    // Entries named like user ids are users' private folders and stay; everything else is removed.
    if (IsUserIdName(entry.name)) continue;
    const std::filesystem::path old = shared / platform::PathFromUtf8(entry.name);
    const bool deleted = entry.is_directory ? DeleteDirectoryTree(old) : sys.files->DeleteFile(old);
    WriteDebugLog(true, "DesktopUserCodeFolder : " + PathText(old) + " shared by all users " +
                            (deleted ? "deleted" : "could not be deleted"));
  }
  const std::filesystem::path folder = shared / platform::PathFromUtf8(user);
  if (!sys.files->PreparePrivateFolder(folder)) {
    WriteDebugLog(true, "DesktopUserCodeFolder : " + PathText(folder) + " cannot be made the user's own");
    return {};
  }
  return folder;
}

std::filesystem::path TrustedAppDir() {
  const std::string& app_dir = State().AppDir;
  if (app_dir.empty()) return {};
  // Only a path that resolves to an administrators-only folder comes back, and callers use this
  // resolved form rather than AppDir.
  const auto resolved = platform::Sys().files->ResolveAdminOnlyFolder(platform::PathFromUtf8(app_dir));
  if (!resolved) {
    WriteDebugLog(true, [&] { return "AppDir : " + app_dir + " can be changed by users; no code is taken from it"; });
    return {};
  }
  return *resolved;
}

bool AppDirHoldsTrustedCode() { return !TrustedAppDir().empty(); }

std::string GetDesktopPath() {
  std::filesystem::path path;
  if (!platform::Sys().shell->GetDesktopFolder(path)) {
    throw std::runtime_error("SHGetPathFromIDList failed : invalid pidl");
  }
  std::string text = PathText(path);
  // Anything from an embedded NUL on is dropped before the trailing separators are trimmed.
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.erase(nul);
  while (text.size() > 1 && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  return text;
}

}  // namespace nimbo::common
