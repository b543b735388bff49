#include "common/browser_runtime.h"

#include <charconv>
#include <functional>
#include <exception>
#include <optional>

#include "common/compare_ver.h"
#include "common/debug_log.h"
#include "common/folders.h"
#include "common/shared_state.h"
#include "common/system_identity.h"
#include "platform/path_utf8.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace nimbo::common {

namespace {

constexpr std::string_view kNoVersion = "0.0.0.0";
constexpr std::string_view kLoaderPayload = "WebView2Loader_dll";
constexpr std::string_view kUserDataFolderName = "nimbo_Cache";
constexpr std::string_view kChromeAppPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
// A directory link that leads back up the tree would make the walk endless;
// no runtime build lies this deep.
constexpr int kMaxSearchDepth = 32;

std::string WithSeparator(const std::filesystem::path& folder) {
  return platform::PathToUtf8(folder / "");
}

int MajorNumber(const std::string& text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

using VersionReader = std::function<std::string(const std::filesystem::path&)>;
// Whether a file of the folder may be taken at all (empty: any).
using FolderFilter = std::function<bool(const std::filesystem::path&)>;

void SearchNewestFileAt(std::vector<std::filesystem::path>& list, const std::filesystem::path& folder,
                        std::string_view mask, std::string& best, bool recursive, int depth,
                        const VersionReader& read_version, const FolderFilter& usable) {
  platform::FileSystem& files = *platform::Sys().files;
  const std::vector<platform::DirEntry> entries = files.ListDirectory(folder);
  std::optional<bool> folder_usable;  // asked once, when a file would win
  for (const platform::DirEntry& entry : entries) {
    if (entry.name == "." || entry.name == ".." || entry.name == "desktop.ini") continue;
    if (!MatchesMask(entry.name, mask)) continue;
    const std::filesystem::path candidate = folder / platform::PathFromUtf8(entry.name);
    const std::string version = read_version(candidate);
    int order = 0;
    try {
      order = CompareVer(version, best, '.');
    } catch (const std::exception&) {
      order = 0;  // an unreadable number never wins
    }
    if (order == 1 && usable) {
      if (!folder_usable) folder_usable = usable(folder);
      if (!*folder_usable) order = 0;
    }
    if (order == 1) {
      best = version;
      list.clear();
      list.push_back(candidate);
    }
  }
  if (!recursive || depth >= kMaxSearchDepth) return;
  // A link (a junction, a symbolic link) leads out of the tree, wherever its
  // maker chose: it is not entered.
  std::vector<std::string> subfolders;
  for (const platform::DirEntry& entry : entries) {
    if (entry.is_directory && !entry.is_link && !entry.name.empty() && entry.name.front() != '.') {
      subfolders.push_back(entry.name);
    }
  }
  for (const std::string& name : subfolders) {
    SearchNewestFileAt(list, folder / platform::PathFromUtf8(name), mask, best, recursive, depth + 1, read_version,
                       usable);
  }
}

// The runtime's folder gets loaded into this elevated program: only one that
// only administrators can change counts.
bool RuntimeFolderUsable(const std::filesystem::path& folder) {
  if (platform::Sys().files->ResolveAdminOnlyFolder(folder)) return true;
  WriteDebugLog(true, [&] {
    return "Search_EdgeFileList : " + platform::PathToUtf8(folder) + " can be changed by users; not used";
  });
  return false;
}

void SearchWithLayout(std::vector<std::filesystem::path>& list, const std::filesystem::path& folder,
                      const RuntimeLayout& layout, std::string& best, bool recursive) {
  SearchNewestFileAt(
      list, folder, layout.mask, best, recursive, 0,
      [&layout](const std::filesystem::path& file) { return RuntimeFileVersion(file, layout); }, RuntimeFolderUsable);
}

// One search over several roots in order: the first root that yields a file wins.
bool SearchRoots(const std::vector<std::filesystem::path>& roots, const RuntimeLayout& layout,
                 std::vector<std::filesystem::path>& list, std::string& best) {
  for (const auto& root : roots) {
    if (!list.empty()) break;
    if (root.empty()) continue;
    SearchWithLayout(list, root, layout, best, layout.recursive_roots);
  }
  return !list.empty();
}

bool TakeFound(const std::vector<std::filesystem::path>& list, std::string& path, std::string& version,
               const RuntimeLayout& layout) {
  if (!list.empty()) {
    // Checked again and named by its resolved path from here on: the link
    // made to it and the loader get no name a user could retarget.
    const auto resolved = platform::Sys().files->ResolveAdminOnlyFolder(list.front().parent_path());
    if (!resolved) {
      WriteDebugLog(true, [&] {
        return "Search_EdgeFileList : " + platform::PathToUtf8(list.front().parent_path()) +
               " can be changed by users; not used";
      });
      return false;
    }
    path = WithSeparator(*resolved);
    version = RuntimeFileVersion(list.front(), layout);
  }
  return !path.empty() && platform::Sys().files->DirectoryExists(platform::PathFromUtf8(path));
}

std::string JoinPaths(const std::vector<std::filesystem::path>& list) {
  std::string text;
  for (const auto& p : list) {
    if (!text.empty()) text += "\r\n";
    text += platform::PathToUtf8(p);
  }
  return text;
}

}  // namespace

RuntimeLayout WindowsRuntimeLayout() {
  RuntimeLayout layout;
  layout.mask = "msedge.dll";
  // The folder as the system names it: "C:\Program Files (x86)" spelled out
  // would be a folder any user may make on a machine whose system lives on
  // another drive.
  const std::filesystem::path program_files =
      platform::Sys().shell->GetSpecialFolderPath(platform::csidl::kProgramFilesX86);
  if (!program_files.empty()) {
    layout.edge_roots = {program_files / "Microsoft" / ""};
    layout.webview_roots = {program_files / "Microsoft" / "EdgeWebView" / ""};
  }
  layout.loader_file_name = "WebView2Loader.dll";
  layout.portable_chrome = "U:\\Chrome\\chrome.exe";
  return layout;
}

RuntimeLayout LinuxRuntimeLayout() {
  RuntimeLayout layout;
  // The Qt WebEngine core library stands for the browser build; it carries
  // its version in its file name. The library folders are large, so only
  // their top level is read.
  layout.mask = "libQt6WebEngineCore.so.*";
  layout.version_from_file_name = true;
  layout.recursive_roots = false;
  layout.edge_roots = {"/usr/lib/x86_64-linux-gnu/", "/usr/lib/aarch64-linux-gnu/", "/usr/lib64/", "/usr/lib/"};
  layout.webview_roots = layout.edge_roots;
  layout.loader_file_name = "WebView2Loader.so";
  return layout;
}

RuntimeLayout DefaultRuntimeLayout() {
#ifdef _WIN32
  return WindowsRuntimeLayout();
#else
  return LinuxRuntimeLayout();
#endif
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  // Iterative wildcard match with one back-tracking point for the last '*'.
  std::size_t n = 0;
  std::size_t m = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || lower(mask[m]) == lower(name[n]))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      star = m++;
      resume = n;
    } else if (star != std::string_view::npos) {
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  // "*.*" takes names without a dot too, as the system's search does.
  if (m + 2 == mask.size() && mask.substr(m) == ".*") return true;
  return m == mask.size();
}

void SearchNewestFile(std::vector<std::filesystem::path>& list, const std::filesystem::path& folder,
                      std::string_view mask, std::string& best, bool recursive) {
  SearchNewestFileAt(
      list, folder, mask, best, recursive, 0, [](const std::filesystem::path& file) { return GetAppVersionStr(file); },
      FolderFilter());
}

std::string RuntimeFileVersion(const std::filesystem::path& file, const RuntimeLayout& layout) {
  if (!layout.version_from_file_name) return GetAppVersionStr(file);
  const std::string name = platform::PathToUtf8(file.filename());
  const auto at = name.rfind(".so.");
  if (at == std::string::npos) return std::string(kNoVersion);
  std::vector<std::string> fields = SplitVersionFields(std::string_view(name).substr(at + 4), '.');
  if (fields.empty() || fields.size() > 4) return std::string(kNoVersion);
  for (const std::string& field : fields) {
    if (field.empty() || field.size() > 5 || !IsAllDigits(field)) return std::string(kNoVersion);
  }
  while (fields.size() < 4) fields.push_back("0");
  std::string version;
  for (const std::string& field : fields) {
    if (!version.empty()) version += ".";
    version += std::to_string(std::stoi(field));
  }
  return version;
}

bool FindNewestBrowserBuild(std::string& path, std::string& version, const RuntimeLayout& layout) {
  std::string best(kNoVersion);
  std::vector<std::filesystem::path> list;
  // A build beside the program is taken only from a folder users cannot
  // change, searched by its resolved path.
  if (const std::filesystem::path app_dir = TrustedAppDir(); !app_dir.empty()) {
    SearchWithLayout(list, app_dir, layout, best, true);
  }
  WriteDebugLog(false, [&] { return "Search_EdgeFileList " + JoinPaths(list); });
  if (list.empty()) SearchRoots(layout.edge_roots, layout, list, best);
  return TakeFound(list, path, version, layout);
}

bool FindNewestWebViewBuild(std::string& path, std::string& version, const RuntimeLayout& layout) {
  std::string best(kNoVersion);
  std::vector<std::filesystem::path> list;
  SearchRoots(layout.webview_roots, layout, list, best);
  return TakeFound(list, path, version, layout);
}

bool CreateSymbolicLink(const std::filesystem::path& target_folder, const std::filesystem::path& link_path) {
  const bool created = platform::Sys().files->CreateDirectoryLink(link_path, target_folder);
  WriteDebugLog(false, [&] {
    return "CreateSymbolicLink: " + platform::PathToUtf8(target_folder) + ", " + (created ? "True" : "False");
  });
  return created;
}

void UnpackWebViewLoader(const std::filesystem::path& folder, const RuntimeLayout& layout) {
  platform::Platform& sys = platform::Sys();
  const std::filesystem::path file = folder / layout.loader_file_name;
  if (sys.files->FileExists(file)) {
    sys.files->DeleteFile(file);
    WaitWithMessages(100);
  }
  const auto bytes = sys.payloads->Find(kLoaderPayload);
  if (!bytes) {
    WriteDebugLog(false, "Extract_WebView2Loader_Resource : the loader payload is missing");
    return;
  }
  if (!sys.files->WriteFile(file, *bytes)) {
    WriteDebugLog(false, [&] { return "Extract_WebView2Loader_Resource : cannot write " + platform::PathToUtf8(file); });
  }
}

bool StartBrowserRuntime(const RuntimeLayout& layout) {
  platform::Platform& sys = platform::Sys();
  SharedState& state = State();
  FindNewestBrowserBuild(state.EdgePath, state.EdgeVersion, layout);
  FindNewestWebViewBuild(state.WebViewPath, state.WebViewVersion, layout);
  if (state.EdgePath.empty() || !sys.files->DirectoryExists(platform::PathFromUtf8(state.EdgePath))) {
    // Said so a player can act on it: what is missing, and where to get it.
    const platform::MessageResult answer =
        sys.ui->MessageBox(std::string(kNoRuntimeMessage),
                           FileNameWithoutExt(platform::PathToUtf8(sys.shell->GetExecutablePath())),
                           platform::MessageButtons::OkCancel);
    if (answer == platform::MessageResult::Ok) {
      // In the user's own browser with the user's own rights, not this
      // elevated program's.
      if (sys.shell->OpenWebPageAsUser(kWebView2DownloadPage) != platform::LaunchResult::kStarted) {
        WriteDebugLog(true, "Process_Application_Initalize : the download page could not be opened");
      }
    }
  }
  if (!FindNewestBrowserBuild(state.EdgePath, state.EdgeVersion, layout) &&
      !FindNewestWebViewBuild(state.WebViewPath, state.WebViewVersion, layout)) {
    return false;
  }
  state.EdgeVersion = MajorVersion(state.EdgeVersion);
  state.WebViewVersion = MajorVersion(state.WebViewVersion);
  if (state.TestMode) {
    WriteDebugLog(true, "edge path: " + state.EdgePath + ", " + state.EdgeVersion + "," + state.WebViewPath + ", " +
                            state.WebViewVersion);
  }
  const std::string chosen =
      MajorNumber(state.EdgeVersion) >= MajorNumber(state.WebViewVersion) ? state.EdgePath : state.WebViewPath;

  // The link, the loader library and the browser's data (which can hold
  // code the browser loads, such as its components) live where only
  // administrators write; the user's temporary folder is the user's.
  const std::filesystem::path code = CodeFolder();
  if (code.empty()) return false;
  const std::filesystem::path link = code / kEdgeLinkName;
  sys.files->RemoveDirectoryLink(link);
  std::filesystem::path target = platform::PathFromUtf8(chosen);
  if (!target.has_filename()) target = target.parent_path();  // the link names the folder itself
  CreateSymbolicLink(target, link);
  UnpackWebViewLoader(code, layout);

  platform::WebViewEnvironmentOptions options;
  options.loader_dll_path = code / layout.loader_file_name;
  if (sys.files->DirectoryExists(link)) options.browser_executable_folder = link;
  // Cookies, history and logins of the portal: each user's own, which no
  // other user of the machine can read.
  options.user_data_folder = DesktopUserCodeFolder(kUserDataFolderName);
  if (options.user_data_folder.empty()) return false;
  options.allow_extensions = true;
  sys.webviews->Loader().Start(options);
  return true;
}

void RegisterChromePath(const RuntimeLayout& layout) {
  try {
    if (layout.portable_chrome.empty()) return;
    platform::Platform& sys = platform::Sys();
    if (!sys.files->FileExists(layout.portable_chrome)) return;
    const std::string version = GetAppVersionStr(layout.portable_chrome);
    if (version.empty() || version == kNoVersion) return;
    // The folder by its resolved path (the folder itself a link: refused),
    // and that path is what gets registered: a link on the way, which a
    // user could retarget later, never stands in the machine's registration.
    const auto resolved = sys.files->IsOnFixedDisk(layout.portable_chrome)
                              ? sys.files->ResolveAdminOnlyFolder(layout.portable_chrome.parent_path())
                              : std::nullopt;
    if (!resolved || !sys.files->IsOnFixedDisk(*resolved)) {
      WriteDebugLog(true, [&] {
        return "Change_ChomePath : " + platform::PathToUtf8(layout.portable_chrome) +
               " is not on a fixed disk in a folder only administrators change; not registered";
      });
      return;
    }
    std::uint32_t access = platform::reg_access::kAllAccess;
    if (IsWin64()) access |= platform::reg_access::kWow64_64Key;
    platform::Registry::Key raw = 0;
    const long opened = sys.registry->OpenKey(platform::RegRoot::LocalMachine, kChromeAppPathsKey, access, raw);
    if (opened != platform::win_error::kSuccess) {
      WriteDebugLog(false, [&] {
        return "Change_ChomePath : cannot open the chrome.exe registration (" + std::to_string(opened) + ")";
      });
      return;
    }
    platform::ScopedRegKey key(*sys.registry, raw);
    const std::string chrome = platform::PathToUtf8(*resolved / layout.portable_chrome.filename());
    const std::string folder = platform::PathToUtf8(*resolved);
    const long a = sys.registry->SetValue(key.get(), "", platform::RegType::Sz, platform::RegSzBytes(chrome));
    const long b = sys.registry->SetValue(key.get(), "Path", platform::RegType::Sz, platform::RegSzBytes(folder));
    if (a != platform::win_error::kSuccess || b != platform::win_error::kSuccess) {
      WriteDebugLog(false, "Change_ChomePath : the registration could not be written");
    }
  } catch (const std::exception& e) {
    WriteDebugLog(false, [&] { return std::string("Change_ChomePath : ") + e.what(); });
  }
}

}  // namespace nimbo::common
