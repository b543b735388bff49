// Browser runtime discovery and the web view loader's start: find the newest
// browser build by file version, hand it to the loader through one stable
// directory link in the temporary folder, write the loader library there.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nimbo::common {

// Where the runtime is looked for on this system. Windows: "msedge.dll"
// beside the program, under "C:\Program Files (x86)\Microsoft\" and the local
// application data "Microsoft" folder; the WebView2 runtime under
// "...\Microsoft\EdgeWebView\". Linux: the Qt WebEngine core library
// "libQt6WebEngineCore.so.<version>" beside the program (any depth), then in
// the system library folders (that folder only); its version is the one its
// file name carries, as the library has no version resource.
struct RuntimeLayout {
  std::string mask;                                  // file name searched for (may hold * and ?)
  bool version_from_file_name = false;               // "name.so.6.4.2" -> "6.4.2.0"
  bool recursive_roots = true;                       // the roots are searched with their subfolders
  std::vector<std::filesystem::path> edge_roots;     // searched after AppDir, first hit wins
  bool edge_local_app_data = false;                  // then local application data + "Microsoft"
  std::vector<std::filesystem::path> webview_roots;  // the runtime-only search
  std::string loader_file_name;                      // "WebView2Loader.dll"
  std::filesystem::path portable_chrome;             // "U:\Chrome\chrome.exe"; empty: none
};
RuntimeLayout WindowsRuntimeLayout();
RuntimeLayout LinuxRuntimeLayout();
// The layout of the system the program was built for.
const RuntimeLayout& DefaultRuntimeLayout();

// Keeps, over one call tree, the single file matching mask with the highest
// file version above `best`: the list then holds that file's path alone.
void SearchNewestFile(std::vector<std::filesystem::path>& list, const std::filesystem::path& folder,
                      std::string_view mask, std::string& best, bool recursive);

// Newest build: AppDir, then the edge roots, then local application data.
// path := the file's folder with a trailing separator, version := its full
// version; both unchanged when nothing is found. True when path names a folder.
bool Search_EdgeFileList(std::string& path, std::string& version,
                         const RuntimeLayout& layout = DefaultRuntimeLayout());
bool Search_WebViewFileList(std::string& path, std::string& version,
                            const RuntimeLayout& layout = DefaultRuntimeLayout());

// A directory link at link_path pointing at target_folder.
bool CreateSymbolicLink(const std::filesystem::path& target_folder,
                        const std::filesystem::path& link_path);

// Writes the payload "WEBVIEW2LOADER_DLL" to the temporary folder.
void Extract_WebView2Loader_Resource(const RuntimeLayout& layout = DefaultRuntimeLayout());

// The bootstrap: search, choose by major version, link, loader library,
// loader start. False (after the "edge browser" message) when no runtime is
// found. Fills EdgePath/EdgeVersion/WebViewPath/WebViewVersion.
bool Process_Application_Initalize(const RuntimeLayout& layout = DefaultRuntimeLayout());

// Points the registration of "chrome.exe" at the portable Chrome when both
// the file (with a version) and the registration exist.
void Change_ChomePath(const RuntimeLayout& layout = DefaultRuntimeLayout());

// The version a layout reads for a file: its file version, or with
// version_from_file_name the numbers after ".so." in its name, padded to four
// fields; "0.0.0.0" when there is none.
std::string RuntimeFileVersion(const std::filesystem::path& file, const RuntimeLayout& layout);

// FindFirstFileW's pattern match: * and ?, ASCII case ignored.
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace nimbo::common
