/*
 * Implements the platform shell on Windows: folder lookups, program starts through ShellExecuteW
 * or ShellExecuteExW, shell links and taskbar lists. Text arrives as narrow string views and is
 * widened once per call. Empty optional texts become null pointers through OrNull. Browser
 * addresses pass through BrowserArgument, which checks the scheme, host and characters and quotes
 * the result with QuoteArgument. Only then does either a direct start or StartAsDesktopUser hand
 * them on. CreateTaskbarList copies the resolver Win32Shell holds at that moment, so
 * SetWindowResolver must be called before it.
 */
#include "platform/win32/win32_shell.h"

#include <shlobj.h>
#include <shobjidl.h>
#include <shellapi.h>

#include <functional>
#include <vector>

#include "platform/system_commands.h"
#include "platform/win32/win32_security.h"
#include "platform/text.h"

namespace nimbo::win32 {

namespace fs = std::filesystem;

namespace {


std::wstring OptionalText(std::string_view text) { return Wide(text); }
// An empty text becomes null so that the shell uses its default, such as the default verb, rather
// than an empty string.
const wchar_t* OrNull(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }

// Trims trailing slashes and backslashes but never below three characters: "C:\Users\" becomes
// "C:\Users", while "C:\" stays as it is.
fs::path WithoutTrailingSeparator(std::wstring text) {
  // "C:\" keeps its separator: without it the path names the current folder
  // of that drive.
  while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
  return fs::path(text);
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view head) {
  // Compares only the first head.size() characters, ignoring ASCII case. A text shorter than head
  // never matches.
  return text.size() >= head.size() && platform::EqualsIgnoreAsciiCase(text.substr(0, head.size()), head);
}

// Returns the part after the last slash or backslash: "C:\Apps\chrome.exe" gives "chrome.exe". A
// name without separators is returned whole.
std::string BaseName(std::string_view file) {
  const std::size_t slash = file.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? file : file.substr(slash + 1));
}

class Win32TaskbarList final : public platform::TaskbarList {
 public:
  Win32TaskbarList(ComRef<ITaskbarList3> list, std::function<HWND(platform::TopWindow)> resolver)
      : list_(std::move(list)), resolver_(std::move(resolver)) {}

  // The window is resolved at each call. A null handle answers E_HANDLE without calling the
  // taskbar list.
  std::int32_t ActivateTab(platform::TopWindow window) override {
    const HWND handle = Resolve(window);
    return handle == nullptr ? E_HANDLE : list_->ActivateTab(handle);
  }
  std::int32_t SetActiveAlt(platform::TopWindow window) override {
    const HWND handle = Resolve(window);
    return handle == nullptr ? E_HANDLE : list_->SetActiveAlt(handle);
  }
  std::int32_t UnregisterTab(platform::TopWindow window) override {
    const HWND handle = Resolve(window);
    return handle == nullptr ? E_HANDLE : list_->UnregisterTab(handle);
  }

 private:
  // Without a resolver every window resolves to null.
  HWND Resolve(platform::TopWindow window) const { return resolver_ ? resolver_(window) : nullptr; }

  ComRef<ITaskbarList3> list_;
  std::function<HWND(platform::TopWindow)> resolver_;
};

}  // namespace

std::wstring QuoteArgument(std::wstring_view argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Doubled before the closing quote, so they stay backslashes.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::optional<std::wstring> BrowserArgument(std::string_view address) {
  std::size_t host_start = 0;
  if (StartsWithIgnoreCase(address, "http://")) {
    host_start = 7;
  } else if (StartsWithIgnoreCase(address, "https://")) {
    host_start = 8;
  } else {
    return std::nullopt;  // also every address that starts with "-"
  }
  const std::size_t host_end = address.find_first_of("/?#", host_start);
  std::string_view authority = address.substr(host_start, host_end == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : host_end - host_start);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty() || authority.front() == ':') return std::nullopt;
  // The character check covers the whole address, not only the authority.
  for (const char c : address) {
    // Blanks and control characters never belong to an address; a quote
    // would change how the command line splits.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '"') return std::nullopt;
  }
  return QuoteArgument(Wide(address));
}

// Each field is filled only when its getter succeeds, so a failed getter leaves that field at its
// default. The first character of the buffer is cleared between getters so that text from an
// earlier call cannot be read back as a later field. The buffer holds 32768 wide characters.
std::optional<platform::ShellLink> ReadShellLink(const fs::path& link_file) {
  // Declared first, the apartment is destroyed last, after the link and file interfaces are
  // released.
  ComApartment apartment;
  ComRef<IShellLinkW> link;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.PutVoid()))) {
    return std::nullopt;
  }
  ComRef<IPersistFile> file;
  if (FAILED(link.As(file)) || FAILED(file->Load(link_file.c_str(), STGM_READ))) return std::nullopt;
  platform::ShellLink out;
  out.link_file = link_file;
  std::vector<wchar_t> buffer(32768);
  const int size = static_cast<int>(buffer.size());
  // SLGP_RAWPATH asks for the target as stored, without expanding environment strings.
  if (SUCCEEDED(link->GetPath(buffer.data(), size, nullptr, SLGP_RAWPATH))) out.target = fs::path(buffer.data());
  buffer[0] = L'\0';
  if (SUCCEEDED(link->GetArguments(buffer.data(), size))) out.arguments = Narrow(buffer.data());
  buffer[0] = L'\0';
  if (SUCCEEDED(link->GetWorkingDirectory(buffer.data(), size))) out.working_dir = fs::path(buffer.data());
  buffer[0] = L'\0';
  int icon = 0;
  if (SUCCEEDED(link->GetIconLocation(buffer.data(), size, &icon))) {
    out.icon_file = fs::path(buffer.data());
    out.icon_index = icon;
  }
  buffer[0] = L'\0';
  if (SUCCEEDED(link->GetDescription(buffer.data(), size))) out.description = Narrow(buffer.data());
  return out;
}

Win32Shell::Win32Shell(platform::DebugOutput& debug) : debug_(debug) {}

void Win32Shell::Log(std::string_view message) {
  // Each message is prefixed with the executable's file name and " : ".
  debug_.Write(PathText(GetExecutablePath().filename()) + " : " + std::string(message));
}

fs::path Win32Shell::GetSpecialFolderPath(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  // SHGFP_TYPE_CURRENT gives the folder's current location. On failure the result is an empty
  // path.
  if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
  return WithoutTrailingSeparator(buffer);
}

bool Win32Shell::GetDesktopFolder(fs::path& path) {
  LPITEMIDLIST items = nullptr;
  if (FAILED(::SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &items)) || items == nullptr) return false;
  wchar_t buffer[MAX_PATH] = {};
  // The item list is freed whatever the result, and path is set only on success.
  const BOOL ok = ::SHGetPathFromIDListW(items, buffer);
  ::CoTaskMemFree(items);
  if (!ok) return false;
  path = WithoutTrailingSeparator(buffer);
  return true;
}

fs::path Win32Shell::GetTempFolder() {
  wchar_t buffer[MAX_PATH + 2] = {};
  // GetTempPathW returns the length without the terminator on success, or the size it needs when
  // the buffer is too small. A length above MAX_PATH + 1 therefore means the path did not fit.
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH + 1) return {};
  std::wstring text(buffer, length);
  // The result always ends in a backslash.
  if (text.back() != L'\\') text.push_back(L'\\');
  return fs::path(text);
}

fs::path Win32Shell::GetExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  // A length equal to the buffer size means the path was cut short, so the buffer doubles and the
  // call repeats: 260, 520 and so on up to 33280. If the path is still cut short at that size, the
  // result is an empty path.
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return fs::path(std::wstring(buffer.data(), length));
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

platform::LaunchResult LaunchResultOf(std::intptr_t instance_value) {
  // ShellExecute reports success with any value above 32.
  if (instance_value > 32) return platform::LaunchResult::kStarted;
  switch (instance_value) {
    case SE_ERR_FNF:  // ERROR_FILE_NOT_FOUND
    case SE_ERR_PNF:  // ERROR_PATH_NOT_FOUND
      return platform::LaunchResult::kNotFound;
    case SE_ERR_ACCESSDENIED:
      return platform::LaunchResult::kAccessDenied;
    default:
      return platform::LaunchResult::kFailed;
  }
}

platform::LaunchResult Win32Shell::ShellExecute(std::string_view verb, std::string_view file,
                                                std::string_view parameters, std::string_view directory,
                                                platform::ShowCommand show) {
  std::wstring wide_parameters = OptionalText(parameters);
  // The base name is compared ignoring case, so "D:\x\CHROME.EXE" also matches. Its parameters are
  // replaced by the checked, quoted argument.
  if (platform::EqualsIgnoreAsciiCase(BaseName(file), "chrome.exe")) {
    const auto argument = BrowserArgument(parameters);
    if (!argument) {
      Log("ShellExecute : refused a browser address that is not an http or https address with a host");
      return platform::LaunchResult::kFailed;
    }
    wide_parameters = *argument;
  }
  const std::wstring wide_verb = OptionalText(verb);
  const std::wstring wide_file = OptionalText(file);
  const std::wstring wide_directory = OptionalText(directory);
  const HINSTANCE result = ::ShellExecuteW(nullptr, OrNull(wide_verb), wide_file.c_str(), OrNull(wide_parameters),
                                           OrNull(wide_directory), static_cast<int>(show));
  return LaunchResultOf(reinterpret_cast<std::intptr_t>(result));
}

bool Win32Shell::ShellExecuteAndWait(std::string_view verb, std::string_view file, std::string_view parameters,
                                     platform::ShowCommand show, std::uint32_t& exit_code) {
  const std::wstring wide_verb = OptionalText(verb);
  const std::wstring wide_file = OptionalText(file);
  const std::wstring wide_parameters = OptionalText(parameters);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // SEE_MASK_NOCLOSEPROCESS returns the process handle, SEE_MASK_NOASYNC makes the call finish
  // before returning, and SEE_MASK_FLAG_NO_UI suppresses error dialogs.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = OrNull(wide_verb);
  info.lpFile = wide_file.c_str();
  info.lpParameters = OrNull(wide_parameters);
  info.nShow = static_cast<int>(show);
  if (!::ShellExecuteExW(&info)) return false;
  if (info.hProcess == nullptr) return false;  // handed to a running program: nothing to wait for
  // From here the process handle is closed on every return.
  const UniqueHandle process(info.hProcess);
  // Blocks this thread until the started program exits.
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return false;
  exit_code = code;
  return true;
}

// The registry editor by its full path in the Windows folder: a bare name
// would be looked up in the current folder and along PATH first.
static std::string RegistryEditor() { return PathText(WindowsProgram(Wide(platform::system_commands::kRegistryEditor))); }

// exit_code is the registry editor's own exit code, set only when the run was waited on and read.
bool Win32Shell::ExportRegistryKey(const fs::path& file, std::string_view key, std::uint32_t& exit_code) {
  return ShellExecuteAndWait("open", RegistryEditor(),
                             platform::system_commands::RegistryExportParameters(file, key),
                             platform::ShowCommand::Hide, exit_code);
}

bool Win32Shell::ImportRegistryFile(const fs::path& file, std::uint32_t& exit_code) {
  return ShellExecuteAndWait("open", RegistryEditor(),
                             platform::system_commands::RegistryImportParameters(file), platform::ShowCommand::Hide,
                             exit_code);
}

namespace {

// IShellDispatch2::ShellExecute reports no instance value: a start handed
// to the desktop's shell counts as started.
platform::LaunchResult StartAsDesktopUser(const std::wstring& file, const std::wstring& parameters,
                                          const std::function<void(std::string_view)>& log) {
  const HRESULT hr = ShellExecuteAsDesktopUser(file, parameters, L"open", SW_SHOW);
  if (SUCCEEDED(hr)) return platform::LaunchResult::kStarted;
  // Never started with this program's own (elevated) rights instead.
  log("the desktop's shell did not take the start of " + Narrow(file) + " (" + SystemMessage(hr) + ")");
  return platform::LaunchResult::kFailed;
}

}  // namespace

// Applies the same address check as ShellExecute. The checked argument and kExternalBrowser then
// go to the desktop's shell, so the browser runs with the rights of the user at the desktop rather
// than this program's.
platform::LaunchResult Win32Shell::OpenExternalBrowser(std::string_view argument) {
  const auto checked = BrowserArgument(argument);
  if (!checked) {
    Log("ShellExecute : refused a browser address that is not an http or https address with a host");
    return platform::LaunchResult::kFailed;
  }
  return StartAsDesktopUser(Wide(platform::system_commands::kExternalBrowser), *checked,
                            [this](std::string_view text) { Log("OpenExternalBrowser : " + std::string(text)); });
}

platform::LaunchResult Win32Shell::OpenWebPageAsUser(std::string_view address) {
  // Only the scheme is checked, ignoring case; the host and characters are not checked. The
  // address itself is the file handed to the desktop's shell, with no parameters.
  if (!StartsWithIgnoreCase(address, "https://")) {
    Log("OpenWebPageAsUser : refused an address that is not an https address");
    return platform::LaunchResult::kFailed;
  }
  return StartAsDesktopUser(Wide(address), L"",
                            [this](std::string_view text) { Log("OpenWebPageAsUser : " + std::string(text)); });
}

std::int32_t Win32Shell::SaveShellLink(const platform::ShellLink& link) {
  // An empty link file or target is refused before any COM object is created.
  if (link.link_file.empty() || link.target.empty()) return E_INVALIDARG;
  ComApartment apartment;
  ComRef<IShellLinkW> shell_link;
  HRESULT hr =
      ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shell_link.PutVoid());
  if (FAILED(hr)) return hr;
  // Arguments are always set, even when empty. The working folder, icon and description are set
  // only when present.
  const std::wstring arguments = Wide(link.arguments);
  const std::wstring description = Wide(link.description);
  if (FAILED(hr = shell_link->SetPath(link.target.c_str()))) return hr;
  if (FAILED(hr = shell_link->SetArguments(arguments.c_str()))) return hr;
  if (!link.working_dir.empty() && FAILED(hr = shell_link->SetWorkingDirectory(link.working_dir.c_str()))) return hr;
  if (!link.icon_file.empty() && FAILED(hr = shell_link->SetIconLocation(link.icon_file.c_str(), link.icon_index))) {
    return hr;
  }
  if (!description.empty() && FAILED(hr = shell_link->SetDescription(description.c_str()))) return hr;
  ComRef<IPersistFile> file;
  if (FAILED(hr = shell_link.As(file))) return hr;
  return file->Save(link.link_file.c_str(), TRUE);
}

std::unique_ptr<platform::TaskbarList> Win32Shell::CreateTaskbarList(std::int32_t& hr) {
  ComRef<ITaskbarList3> list;
  // HrInit must succeed before the list is used, so a failure of either call leaves hr set and
  // returns null.
  hr = ::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList3, list.PutVoid());
  if (FAILED(hr)) return nullptr;
  hr = list->HrInit();
  if (FAILED(hr)) return nullptr;
  // The resolver is copied here, so a resolver set later does not reach this list.
  return std::make_unique<Win32TaskbarList>(std::move(list), resolver_);
}

}  // namespace nimbo::win32
