/*
 * Gathers small helpers that reach the machine only through platform::Sys(): file versions and
 * folders, registry writes and deletes, COM server registration, system identity, downloads, JSON
 * formatting, and unpacking ZIP payloads embedded in the program. Most helpers catch exceptions,
 * write them to the debug log and answer false, empty or a default, so callers test results rather
 * than catch. CodeFolder names the administrators-only folder that UnpackUpdater fills through
 * ExtractPayloadArchive, which runs ExtractZipArchive only after IsSafeMemberName has passed each
 * member.
 */
#include "common/toolbox.h"

#include <array>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/debug_log.h"
#include "common/json.h"
#include "common/settings.h"
#include "common/shared_state.h"
#include "platform/path_utf8.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace nimbo::common {

namespace {

using platform::Bytes;
using platform::Registry;
using platform::RegType;
using platform::ScopedRegKey;
namespace win_error = platform::win_error;
namespace reg_access = platform::reg_access;

// The shell's fixed path buffer: 260 characters plus the NUL, and the second
// NUL its multi-path form needs.
constexpr std::size_t kShellPathLimit = 260;

// Works on the UTF-8 text of a path, so the separator searches below see both "\" and "/" whatever
// the native path type is.
std::string PathText(const std::filesystem::path& path) { return platform::PathToUtf8(path); }

// Opens root\key for setting values, creating it (every missing level) when
// the open fails. An unopened key comes back empty.
ScopedRegKey OpenForWrite(Registry& registry, RegRoot root, std::string_view key) {
  Registry::Key handle = 0;
  if (registry.OpenKey(root, key, reg_access::kSetValue, handle) != win_error::kSuccess) {
    // Cleared before CreateKey reuses it as its out-parameter, so nothing from the failed open is
    // passed along.
    handle = 0;
    if (registry.CreateKey(root, key, handle) != win_error::kSuccess) return {};
  }
  return ScopedRegKey(registry, handle);
}

bool WriteValue(RegRoot root, std::string_view key, std::string_view name, RegType type,
                const Bytes& data) {
  Registry& registry = *platform::Sys().registry;
  const ScopedRegKey handle = OpenForWrite(registry, root, key);
  // A key that can be neither opened nor created makes every Reg*Write helper answer false without
  // writing.
  if (!handle) return false;
  return registry.SetValue(handle.get(), name, type, data) == win_error::kSuccess;
}

// Splits a member name at "/" and "\" into its parts, leaving out empty and
// "." parts.
std::vector<std::string> MemberParts(std::string_view name) {
  // Example: "a//./b\c" gives {"a", "b", "c"}; ".." parts are kept here and refused by
  // IsSafeMemberName.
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
    // No separator is added after one already at the end, so "C:\app\" does not grow a doubled
    // separator.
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
  // Cuts at the last separator of either kind: "C:\a\b.txt" gives "C:\a", "/a" keeps the root as
  // "/", and a name with no separator gives an empty path.
  return platform::PathFromUtf8(text.substr(0, slash == 0 ? 1 : slash));
}

}  // namespace

// ---- Files, folders and versions ----

std::string GetAppVersionStr(const std::filesystem::path& file) {
  // Logged when no version exists or the lookup throws; the exception's text replaces this
  // default.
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
  // An empty path or a missing folder answers false before anything is deleted.
  if (folder.empty() || !files.DirectoryExists(folder)) return false;
  // A longer path would not fit the shell's buffer; cutting it would name a
  // different (parent) folder, so it is refused instead.
  if (platform::Utf8ToUtf16(PathText(folder)).size() >= kShellPathLimit) return false;
  // The limit above counts UTF-16 units, so a name of 259 units passes and one of 260 does not;
  // only a zero result from DeleteTree is success.
  return files.DeleteTree(folder) == 0;
}

std::string GetSpecialFolderPath(int csidl) {
  try {
    std::string path = PathText(platform::Sys().shell->GetSpecialFolderPath(csidl));
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    // Trailing separators have been trimmed, so "C:\Data\" becomes "C:\Data", but a one-character
    // path such as "/" is kept whole.
    return path;
  } catch (const std::exception& e) {
    WriteDebugLog(false, [&] { return std::string("GetSpecialFolderPath : ") + e.what(); });
    return {};
  }
}

std::filesystem::path CodeFolder() {
  platform::Platform& sys = platform::Sys();
  const std::filesystem::path common = sys.shell->GetSpecialFolderPath(platform::csidl::kCommonAppData);
  // An empty result means the shell could not name the common folder; nothing is created in that
  // case.
  if (common.empty()) {
    WriteDebugLog(true, "CodeFolder : the common application data folder is unknown");
    return {};
  }
  // The parent is the system's (on Linux the user's state folder, which may
  // not exist yet).
  if (!sys.files->DirectoryExists(common)) sys.files->CreateDirectories(common);
  // The code folder sits inside the common folder; PrepareAdminOnlyFolder's answer alone decides
  // whether it is returned.
  const std::filesystem::path folder = common / platform::PathFromUtf8(kCodeFolderName);
  if (!sys.files->PrepareAdminOnlyFolder(folder)) {
    WriteDebugLog(true, [&] { return "CodeFolder : " + PathText(folder) + " cannot be made the administrators' only"; });
    // Callers treat an empty path as "no code folder this run" and skip the work that needs it.
    return {};
  }
  return folder;
}

bool AppDirHoldsTrustedCode() {
  const std::string& app_dir = State().AppDir;
  // An unknown program folder counts as untrusted.
  if (app_dir.empty()) return false;
  // Trusted here means only administrators can change the folder, as IsAdminOnlyFolder reports it.
  const bool trusted = platform::Sys().files->IsAdminOnlyFolder(platform::PathFromUtf8(app_dir));
  if (!trusted) {
    WriteDebugLog(true, [&] { return "AppDir : " + app_dir + " can be changed by users; no code is taken from it"; });
  }
  return trusted;
}

std::string GetDesktopPath() {
  std::filesystem::path path;
  if (!platform::Sys().shell->GetDesktopFolder(path)) {
    // Unlike most helpers in this file, this one throws and leaves the report to its caller.
    throw std::runtime_error("SHGetPathFromIDList failed : invalid pidl");
  }
  std::string text = PathText(path);
  // Everything from the first embedded NUL on is dropped, and then trailing separators are trimmed
  // as in GetSpecialFolderPath.
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.erase(nul);
  while (text.size() > 1 && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  return text;
}

// ---- Registry ----

bool RegWriteStr(RegRoot root, std::string_view key, std::string_view name, std::string_view value) {
  try {
    // Any exception from encoding or writing is logged as a reported error and turns into false.
    return WriteValue(root, key, name, RegType::Sz, platform::RegSzBytes(value));
  } catch (const std::exception& e) {
    WriteDebugLog(true, std::string("RegWriteStr : ") + e.what());
    return false;
  }
}

bool RegWriteInt(RegRoot root, std::string_view key, std::string_view name, std::int32_t value) {
  try {
    // The value is stored little-endian through its unsigned bit pattern: 258 gives bytes 02 01 00
    // 00, and -2 gives FE FF FF FF.
    const auto u = static_cast<std::uint32_t>(value);
    const Bytes data = {static_cast<std::uint8_t>(u & 0xFF), static_cast<std::uint8_t>((u >> 8) & 0xFF),
                        static_cast<std::uint8_t>((u >> 16) & 0xFF),
                        static_cast<std::uint8_t>((u >> 24) & 0xFF)};
    return WriteValue(root, key, name, RegType::Dword, data);
  } catch (const std::exception& e) {
    WriteDebugLog(true, std::string("RegWriteInt : ") + e.what());
    return false;
  }
}

bool RegWriteMultiStr(RegRoot root, std::string_view key, std::string_view name, std::string_view value) {
  // Uses the same byte encoding as RegWriteStr under the multi-string type; with no try block
  // here, an exception reaches the caller.
  return WriteValue(root, key, name, RegType::MultiSz, platform::RegSzBytes(value));
}

bool RegDeleteKeyTree(RegRoot root, std::string_view key, bool recursive) {
  // A key with no backslash, one level under the root, is never deleted.
  if (key.find('\\') == std::string_view::npos) return false;
  Registry& registry = *platform::Sys().registry;
  Registry::Key raw = 0;
  const long opened = registry.OpenKey(root, key, reg_access::kWrite | reg_access::kEnumerateSubKeys, raw);
  // An open that failed leaves the holder empty, and only the recursive walk refuses an empty
  // holder.
  ScopedRegKey handle(registry, opened == win_error::kSuccess ? raw : 0);
  if (!recursive) {
    // The handle is let go before the key itself is deleted; the non-recursive delete is tried
    // even when the open failed.
    handle.Reset();
    return registry.DeleteKey(root, key) == win_error::kSuccess;
  }
  if (!handle) return false;
  while (true) {
    std::string child;
    // Example: under "Software\A" with children B and C, B's whole subtree goes first, then C's,
    // and A goes last once enumeration reports no more items.
    const long result = registry.EnumKey(handle.get(), 0, child);
    if (result == win_error::kNoMoreItems) {
      handle.Reset();
      return registry.DeleteKey(root, key) == win_error::kSuccess;
    }
    // An enumeration error other than the end stops the walk and answers false.
    if (result != win_error::kSuccess) return false;
    // The deleted child moves the next one to index 0; a child that cannot be
    // deleted stops the walk with its later siblings in place.
    if (!RegDeleteKeyTree(root, std::string(key) + "\\" + child, true)) return false;
  }
}

bool RegDeleteValueDirect(RegRoot root, std::string_view key, std::string_view name) {
  Registry& registry = *platform::Sys().registry;
  Registry::Key raw = 0;
  // Opens without creating: a missing key answers false and nothing is made; exceptions are not
  // caught here.
  if (registry.OpenKey(root, key, reg_access::kSetValue, raw) != win_error::kSuccess) return false;
  const ScopedRegKey handle(registry, raw);
  return registry.DeleteValue(handle.get(), name) == win_error::kSuccess;
}

bool DeleteRegistryValue(RegRoot root, std::string_view key, std::string_view name) {
  try {
    Registry& registry = *platform::Sys().registry;
    Registry::Key raw = 0;
    // Goes through CreateKey, so a missing key is made before the delete is tried.
    if (registry.CreateKey(root, key, raw) != win_error::kSuccess) return false;
    const ScopedRegKey handle(registry, raw);
    return registry.DeleteValue(handle.get(), name) == win_error::kSuccess;
  } catch (const std::exception& e) {
    WriteDebugLog(false, [&] { return std::string("Reg_Delete_Balue : ") + e.what(); });
    return false;
  }
}

bool RegKeyExists(RegRoot root, std::string_view key) {
  Registry& registry = *platform::Sys().registry;
  Registry::Key raw = 0;
  // Asks for set-value access in the 64-bit view, so a key that exists but refuses that access is
  // reported as missing.
  if (registry.OpenKey(root, key, reg_access::kSetValue | reg_access::kWow64_64Key, raw) !=
      win_error::kSuccess) {
    return false;
  }
  // Closed directly, since nothing else uses the key.
  registry.CloseKey(raw);
  return true;
}

// ---- COM server registration ----

bool RegisterServerDll(const std::filesystem::path& dll, bool install) {
  platform::Libraries* libraries = platform::Sys().libraries;
  // Without a library loader, a loadable DLL or the entry point, the answer is false.
  if (libraries == nullptr) return false;
  const std::unique_ptr<platform::LoadedLibrary> library = libraries->Load(dll);
  if (!library) return false;
  // Preset to failure, so only a call that actually reports success gives true.
  std::int32_t hr = platform::hresult::kFail;
  if (!library->CallHresultEntry(install ? "DllRegisterServer" : "DllUnregisterServer", hr)) return false;
  return hr == platform::hresult::kOk;
}

// ---- System identity ----

bool IsWin64() { return platform::Sys().system->IsWin64(); }

bool IsWindows8OrLater() {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  platform::Sys().system->GetOsVersion(major, minor);
  // Example: major 6 with minor 1 is false; 6.2 and any major above 6 are true.
  return major > 6 || (major == 6 && minor >= 2);
}

std::string GetMacAddress() {
  std::vector<platform::NetworkAdapter> adapters;
  if (!platform::Sys().system->GetAdapters(adapters) || adapters.empty()) return {};
  // Walks to the first adapter that has an address; if none has one, the last adapter's empty
  // address gives an empty string.
  std::size_t current = 0;
  while (adapters[current].address.empty() && current + 1 < adapters.size()) ++current;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t byte : adapters[current].address) {
    if (!text.empty()) text.push_back(':');
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0xF]);
  }
  return text;
}

std::string GetPublicIP() {
  std::string body;
  try {
    platform::HttpRequest request;
    request.url = IpLookupUrl();
    request.connect_timeout_ms = 3000;
    const platform::HttpResponse response = platform::Sys().http->Get(request);
    // Only a response with no transport error and a 2xx status supplies a body; anything else
    // leaves it empty.
    if (response.error == platform::HttpError::None && response.status >= 200 && response.status < 300) {
      body = response.body;
    }
  } catch (const std::exception&) {
    body.clear();  // no network, time-out, error status: no address
  }
  if (body.empty()) return {};
  WriteDebugLog(false, body);
  const std::optional<json::Value> parsed = json::ParseLenient(body);
  // A body that fails to parse, or that lacks an "ip" string, gives an empty answer and leaves
  // State().PublicIP as it was.
  const std::string ip = parsed ? parsed->GetString("ip") : std::string();
  if (ip.empty()) return {};
  State().PublicIP = ip;
  return ip;
}

// ---- Downloads ----

void ClearUrlCache() {
  // Does nothing when the platform has no HTTP service.
  if (platform::Http* http = platform::Sys().http) http->ClearUrlCache();
}

bool DownloadUrlToFile(const std::string& url, const std::filesystem::path& file, const std::string& user,
                       const std::string& password) {
  try {
    platform::Http* http = platform::Sys().http;
    if (http == nullptr) return false;
    // The cache is cleared before every download so the file is fetched again rather than taken
    // from the cache.
    http->ClearUrlCache();
    return http->DownloadToFile(url, file, user, password);
  } catch (const std::exception& e) {
    WriteDebugLog(false, [&] { return std::string("DownloadUrlToFile : ") + e.what(); });
    return false;
  }
}

// ---- JSON log text ----

std::string FormatJsonText(std::string_view json) {
  const std::optional<json::Value> parsed = json::ParseLenient(json);
  // Only a JSON object is reformatted; arrays, scalars and unparsable text give an empty string.
  if (!parsed || !parsed->IsObject()) return {};
  return parsed->Indented();
}

// ---- Embedded payloads ----

bool IsSafeMemberName(std::string_view name) {
  // A leading separator would make an absolute path, and an empty name names nothing.
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  const std::vector<std::string> parts = MemberParts(name);
  // Names made only of separators and "." parts, such as "./", have no parts and are refused.
  if (parts.empty()) return false;
  for (const std::string& part : parts) {
    // ".." could climb out of the target folder, and a colon could name a drive. So "sub/../x" and
    // "C:/x" are refused, while "a/./b.txt" passes.
    if (part == ".." || part.find(':') != std::string::npos) return false;
  }
  return true;
}

ZipExtraction ExtractZipArchive(std::string bytes, const std::filesystem::path& target, bool replace_existing) {
  ZipExtraction result;
  // Records the error and returns a copy of the result, so the files written before the failure
  // stay listed.
  auto fail = [&result](ZipExtractError error, std::string message) {
    result.error = error;
    result.message = std::move(message);
    return result;
  };
  try {
    platform::Platform& sys = platform::Sys();
    // A platform without a ZIP reader or a file system is reported as not an archive.
    if (sys.zip == nullptr || sys.files == nullptr) return fail(ZipExtractError::NotAnArchive, "no ZIP reader");
    platform::FileSystem& files = *sys.files;
    std::string error;
    const std::unique_ptr<platform::ZipReader> archive = sys.zip->Open(std::move(bytes), error);
    if (!archive) return fail(ZipExtractError::NotAnArchive, error);
    const std::vector<platform::ZipMember>& members = archive->Members();
    // Members are walked by index because Read takes the index. Extraction stops at the first
    // failing member, and earlier members stay on disk.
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
      // Every file's folder is created, so a member whose folders have no entries of their own
      // still lands.
      if (const std::filesystem::path folder = ParentOf(path); !files.CreateDirectories(folder)) {
        return fail(ZipExtractError::Unwritable, "cannot create folder " + PathText(folder));
      }
      const bool existed = files.FileExists(path);
      // A file that is kept this way is not listed in result.files.
      if (existed && !replace_existing) continue;
      // Read (and checked) before the old file goes: a damaged member leaves it.
      std::string contents;
      if (!archive->Read(index, contents, error)) return fail(ZipExtractError::DamagedMember, error);
      // old_kept is true only when an existing file could not be deleted; the write is then tried
      // over it.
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
      // The listed name is rebuilt with "/" whatever the target style: member "sub\a.txt" is
      // listed as "sub/a.txt".
      std::string relative;
      for (const std::string& part : parts) relative += (relative.empty() ? "" : "/") + part;
      result.files.push_back(std::move(relative));
    }
    return result;
  } catch (const std::exception& e) {
    // Any exception, from opening to writing, is reported as Unwritable with its text.
    return fail(ZipExtractError::Unwritable, e.what());
  }
}

bool ExtractPayloadArchive(std::string_view name, const std::filesystem::path& target, bool replace_existing,
                           std::string_view operation_name) {
  // Every log line of this call starts with the operation name, as in "Extract_Icon_File : no
  // target folder".
  const std::string prefix = std::string(operation_name) + " : ";
  try {
    platform::Platform& sys = platform::Sys();
    if (sys.payloads == nullptr || sys.zip == nullptr || sys.files == nullptr) {
      WriteDebugLog(false, [&] { return prefix + "no payload access"; });
      return false;
    }
    // With an empty target, JoinMember would produce bare member paths relative to the current
    // folder, so an empty target is refused.
    if (target.empty()) {
      WriteDebugLog(false, [&] { return prefix + "no target folder"; });
      return false;
    }
    std::optional<std::string> bytes = sys.payloads->Find(name);
    if (!bytes) {
      WriteDebugLog(false, [&] { return prefix + "resource " + std::string(name) + " not found"; });
      return false;
    }
    // The payload bytes are moved into the extraction, since the archive reader takes them by
    // value.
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
  // Replaces files already in the code folder; when there is no code folder this run, the answer
  // is false and the payload is not touched.
  return ExtractPayloadArchive("UPDATE_", folder, true, "Extract_Kelunda_File");
}

}  // namespace nimbo::common
