#include "common/payloads.h"

#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "common/debug_log.h"
#include "common/folders.h"
#include "platform/path_utf8.h"
#include "platform/platform.h"

namespace nimbo::common {

namespace {

std::string PathText(const std::filesystem::path& path) { return platform::PathToUtf8(path); }

// Splits a member name at "/" and "\" into its parts, leaving out empty and
// "." parts.
std::vector<std::string> MemberParts(std::string_view name) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : name) {
    if (c == '/' || c == '\\') {
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty() && part != ".") parts.push_back(part);
  return parts;
}

// The target folder joined with a member's parts, in the separator style the
// folder is written in ("C:\app\" + "sub/a.txt" -> "C:\app\sub\a.txt").
std::filesystem::path JoinMember(const std::filesystem::path& target, const std::vector<std::string>& parts) {
  std::string text = PathText(target);
  const char separator =
      text.find('\\') != std::string::npos && text.find('/') == std::string::npos ? '\\' : '/';
  for (const std::string& part : parts) {
    if (!text.empty() && text.back() != '\\' && text.back() != '/') text.push_back(separator);
    text += part;
  }
  return platform::PathFromUtf8(text);
}

// The folder part of a path written in either separator style.
std::filesystem::path ParentOf(const std::filesystem::path& path) {
  const std::string text = PathText(path);
  const auto slash = text.find_last_of("\\/");
  if (slash == std::string::npos) return {};
  return platform::PathFromUtf8(text.substr(0, slash == 0 ? 1 : slash));
}

}  // namespace

// ---- Embedded payloads ----

bool IsSafeMemberName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  const std::vector<std::string> parts = MemberParts(name);
  if (parts.empty()) return false;
  for (const std::string& part : parts) {
    if (part == ".." || part.find(':') != std::string::npos) return false;
  }
  return true;
}

ZipExtraction ExtractZipArchive(std::string bytes, const std::filesystem::path& target, bool replace_existing) {
  ZipExtraction result;
  auto fail = [&result](ZipExtractError error, std::string message) {
    result.error = error;
    result.message = std::move(message);
    return result;
  };
  try {
    platform::Platform& sys = platform::Sys();
    if (sys.zip == nullptr || sys.files == nullptr) return fail(ZipExtractError::NotAnArchive, "no ZIP reader");
    platform::FileSystem& files = *sys.files;
    std::string error;
    const std::unique_ptr<platform::ZipReader> archive = sys.zip->Open(std::move(bytes), error);
    if (!archive) return fail(ZipExtractError::NotAnArchive, error);
    const std::vector<platform::ZipMember>& members = archive->Members();
    for (std::size_t index = 0; index < members.size(); ++index) {
      const platform::ZipMember& member = members[index];
      if (!IsSafeMemberName(member.name)) {
        return fail(ZipExtractError::UnsafeMember, "refused member outside the target folder: " + member.name);
      }
      const std::vector<std::string> parts = MemberParts(member.name);
      const std::filesystem::path path = JoinMember(target, parts);
      if (member.is_directory) {
        if (!files.CreateDirectories(path)) return fail(ZipExtractError::Unwritable, "cannot create folder " + PathText(path));
        continue;
      }
      if (const std::filesystem::path folder = ParentOf(path); !files.CreateDirectories(folder)) {
        return fail(ZipExtractError::Unwritable, "cannot create folder " + PathText(folder));
      }
      const bool existed = files.FileExists(path);
      if (existed && !replace_existing) continue;
      // Read (and checked) before the old file goes: a damaged member leaves it.
      std::string contents;
      if (!archive->Read(index, contents, error)) return fail(ZipExtractError::DamagedMember, error);
      const bool old_kept = existed && !files.DeleteFile(path);
      if (!files.WriteFile(path, contents)) {
        // A write that failed part way leaves a file that is not the member;
        // what this call created is removed (an old file it could not delete
        // is left to its owner).
        if (!old_kept && files.FileExists(path)) files.DeleteFile(path);
        return fail(ZipExtractError::Unwritable, "cannot write " + PathText(path));
      }
      // Best effort, as a folder on a file system without modes refuses it.
      if (member.unix_mode != 0) files.SetUnixMode(path, member.unix_mode);
      std::string relative;
      for (const std::string& part : parts) relative += (relative.empty() ? "" : "/") + part;
      result.files.push_back(std::move(relative));
    }
    return result;
  } catch (const std::exception& e) {
    return fail(ZipExtractError::Unwritable, e.what());
  }
}

bool ExtractPayloadArchive(std::string_view name, const std::filesystem::path& target, bool replace_existing,
                           std::string_view operation_name) {
  const std::string prefix = std::string(operation_name) + " : ";
  try {
    platform::Platform& sys = platform::Sys();
    if (sys.payloads == nullptr || sys.zip == nullptr || sys.files == nullptr) {
      WriteDebugLog(false, [&] { return prefix + "no payload access"; });
      return false;
    }
    if (target.empty()) {
      WriteDebugLog(false, [&] { return prefix + "no target folder"; });
      return false;
    }
    std::optional<std::string> bytes = sys.payloads->Find(name);
    if (!bytes) {
      WriteDebugLog(false, [&] { return prefix + "resource " + std::string(name) + " not found"; });
      return false;
    }
    const ZipExtraction extraction = ExtractZipArchive(std::move(*bytes), target, replace_existing);
    if (extraction.ok()) return true;
    // A member that would be written outside the target folder counts as a
    // damaged archive and is reported even where the other errors stay silent.
    WriteDebugLog(extraction.error == ZipExtractError::UnsafeMember, [&] { return prefix + extraction.message; });
    return false;
  } catch (const std::exception& e) {
    WriteDebugLog(false, [&] { return prefix + e.what(); });
    return false;
  }
}

bool UnpackUpdater() {
  const std::filesystem::path folder = CodeFolder();
  if (folder.empty()) return false;
  return ExtractPayloadArchive("UPDATE_", folder, true, "Extract_Kelunda_File");
}

}  // namespace nimbo::common
