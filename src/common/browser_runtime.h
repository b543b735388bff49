// Browser runtime discovery and the web view loader's start: find the newest
// browser build by file version, hand it to the loader through one stable
// directory link in the program's administrators-only folder (CodeFolder),
// write the loader library there and keep the browser's data there.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nimbo::common {

// Where the runtime is looked for on this system. Windows: "msedge.dll"
// beside the program (only when only administrators can change that folder)
// and under "<Program Files (x86)>\Microsoft\", the folder the system names
// (never a per-user installation: the program runs elevated); the WebView2
// runtime under "...\Microsoft\EdgeWebView\". Linux: the Qt WebEngine core library
// "libQt6WebEngineCore.so.<version>" beside the program (any depth), then in
// the system library folders (that folder only); its version is the one its
// file name carries, as the library has no version resource.
struct RuntimeLayout {
  std::string mask;                                  // file name searched for (may hold * and ?)
  bool version_from_file_name = false;               // "name.so.6.4.2" -> "6.4.2.0"
  bool recursive_roots = true;                       // the roots are searched with their subfolders
  std::vector<std::filesystem::path> edge_roots;     // searched after AppDir, first hit wins
  std::vector<std::filesystem::path> webview_roots;  // the runtime-only search
  std::string loader_file_name;                      // "WebView2Loader.dll"
  std::filesystem::path portable_chrome;             // "U:\Chrome\chrome.exe"; empty: none
};
// The roots lie below the installed platform's Program Files (x86) folder
// (empty roots when the system names none).
RuntimeLayout WindowsRuntimeLayout();
RuntimeLayout LinuxRuntimeLayout();
// The layout of the system the program was built for.
RuntimeLayout DefaultRuntimeLayout();

// Microsoft's download page of the WebView2 runtime, offered when none is found.
// The directory link to the chosen runtime, inside the code folder.
inline constexpr std::string_view kEdgeLinkName = "Edge";

inline constexpr std::string_view kWebView2DownloadPage = "https://developer.microsoft.com/microsoft-edge/webview2/";
// The message then shown (OK opens the page in the user's browser).
inline constexpr std::string_view kNoRuntimeMessage =
    "Nimbo 화면을 보여 주려면 Microsoft Edge WebView2 런타임이 필요합니다.\n"
    "이 PC에서 런타임을 찾지 못했습니다.\n\n"
    "[확인]을 누르면 Microsoft의 WebView2 런타임 다운로드 페이지가 열립니다. "
    "런타임을 설치한 뒤 Nimbo를 다시 실행해 주세요.";

// Keeps, over one call tree, the single file matching mask with the highest
// file version above `best`: the list then holds that file's path alone.
void SearchNewestFile(std::vector<std::filesystem::path>& list, const std::filesystem::path& folder,
                      std::string_view mask, std::string& best, bool recursive);

// Newest build: AppDir (when AppDirHoldsTrustedCode), then the edge roots.
// path := the file's folder with a trailing separator, version := its full
// version; both unchanged when nothing is found. True when path names a folder.
bool FindNewestBrowserBuild(std::string& path, std::string& version,
                         const RuntimeLayout& layout = DefaultRuntimeLayout());
bool FindNewestWebViewBuild(std::string& path, std::string& version,
                            const RuntimeLayout& layout = DefaultRuntimeLayout());

// A directory link at link_path pointing at target_folder.
bool CreateSymbolicLink(const std::filesystem::path& target_folder,
                        const std::filesystem::path& link_path);

// Writes the payload "WEBVIEW2LOADER_DLL" into `folder` (the code folder),
// replacing the file there.
void UnpackWebViewLoader(const std::filesystem::path& folder,
                                     const RuntimeLayout& layout = DefaultRuntimeLayout());

// The bootstrap: search, choose by major version, link, loader library,
// loader start, all in CodeFolder(). False when no runtime is found (after
// kNoRuntimeMessage, whose OK opens kWebView2DownloadPage as the user) or
// when the code folder cannot be had. Fills EdgePath/EdgeVersion/
// WebViewPath/WebViewVersion.
bool StartBrowserRuntime(const RuntimeLayout& layout = DefaultRuntimeLayout());

// Points the registration of "chrome.exe" at the portable Chrome when both
// the file (with a version) and the registration exist, the file lies on one
// of the machine's own fixed disks (no USB stick, substituted folder or
// network drive) and only administrators can change its folder: the
// registration is machine-wide, so any elevated start of "chrome.exe"
// would run that file.
void RegisterChromePath(const RuntimeLayout& layout = DefaultRuntimeLayout());

// The version a layout reads for a file: its file version, or with
// version_from_file_name the numbers after ".so." in its name, padded to four
// fields; "0.0.0.0" when there is none.
std::string RuntimeFileVersion(const std::filesystem::path& file, const RuntimeLayout& layout);

// FindFirstFileW's pattern match: * and ?, ASCII case ignored.
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace nimbo::common
