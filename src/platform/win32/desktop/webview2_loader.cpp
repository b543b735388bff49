/*
 * Locates the WebView2 runtime's client library, loads it and asks it to create a WebView2
 * environment, recording each failure as a message on the loader. FindRuntimeClient tries the
 * caller's browser folder first, then the version folder read from the machine-wide registry
 * entry, building the library path with ClientLibraryIn either way. Start does its work once per
 * loader: it initializes COM on the calling thread, loads the library with a restricted search
 * path and looks up the entry by name. It then hands that entry an options object from
 * MakeEnvironmentOptions and a completion handler that stores the environment or records the
 * failure.
 */
#include "platform/win32/desktop/webview2_loader.h"

#include <cstdio>
#include <system_error>

namespace nimbo::win32 {

using namespace wv2;

namespace {

// Opened through the 32-bit registry view (KEY_WOW64_32KEY in ReadClientState), so a 64-bit
// process reads the same key as a 32-bit one.
constexpr wchar_t kClientStateKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kClientStateValue[] = L"EBWebView";

#if defined(__x86_64__) || defined(_M_X64)
// Chosen at compile time from the target architecture, giving the folder under EBWebView; any
// target other than x64 or arm64 uses x86.
constexpr wchar_t kClientArch[] = L"x64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr wchar_t kClientArch[] = L"arm64";
#else
constexpr wchar_t kClientArch[] = L"x86";
#endif

// Returns the version folder named by the value, or nothing when the key or value is missing, is
// not REG_SZ, or is empty. The value is read twice: first for its size in bytes, then into a
// buffer one character longer than that size, so a string stored without its terminating null
// still ends in one.
std::optional<std::wstring> ReadClientState(HKEY root) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, kClientStateKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0;
  DWORD size = 0;
  std::optional<std::wstring> result;
  if (RegQueryValueExW(key, kClientStateValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
      size >= sizeof(wchar_t)) {
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, kClientStateValue, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) ==
        ERROR_SUCCESS) {
      // Cuts the string at its first null. For example, a stored terminated string of 4 characters
      // reports 10 bytes, the buffer holds 6 characters and the result keeps 4.
      value.resize(wcsnlen(value.c_str(), value.size()));
      if (!value.empty()) result = value;
    }
  }
  RegCloseKey(key);
  return result;
}

// Only a regular file counts; a missing path and a directory of that name both give false.
bool FileExists(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The options the launcher's environment is created with; the runtime reads
// them during the call.
class EnvironmentOptions final : public ComObject<EnvironmentOptions, ICoreWebView2EnvironmentOptions> {
 public:
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return Out(arguments_, value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override { return In(arguments_, value); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return Out(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return In(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return Out(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return In(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

 private:
  // Gives the caller a CoTaskMem copy of the text for the caller to free, and reports a failed
  // allocation as E_OUTOFMEMORY.
  static HRESULT Out(const std::wstring& text, LPWSTR* value) {
    if (value == nullptr) return E_POINTER;
    *value = CoTaskCopy(text);
    return *value == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  // A null string is stored as empty rather than rejected.
  static HRESULT In(std::wstring& text, LPCWSTR value) {
    text = value == nullptr ? std::wstring() : std::wstring(value);
    return S_OK;
  }

  friend class ComObject<EnvironmentOptions, ICoreWebView2EnvironmentOptions>;
  // The destructor is private with ComObject as a friend, so code outside these two classes can
  // neither delete an instance nor create one on the stack.
  ~EnvironmentOptions() = default;

  std::wstring arguments_;
  std::wstring language_;
  // Starts at the header's minimum version, so the runtime reads it without any put call.
  std::wstring target_version_ = kTargetCompatibleBrowserVersion;
  BOOL single_sign_on_ = FALSE;
};

}  // namespace

// Formats the code as 0x plus eight hex digits, then adds ': ' and the system's message text when
// FormatMessageW knows the code. The 16-byte buffer holds those 10 characters and the null.
std::string wv2::DescribeHresult(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string out = code;
  if (length > 0 && text != nullptr) {
    std::wstring message(text, length);
    // System messages end with a line break; trailing CR, LF and spaces are stripped so the text
    // fits inside a sentence.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
      message.pop_back();
    }
    out += ": " + Narrow(message);
  }
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes FormatMessageW allocate the text with LocalAlloc, hence
  // LocalFree.
  if (text != nullptr) LocalFree(text);
  return out;
}

std::filesystem::path ClientLibraryIn(const std::filesystem::path& runtime_folder) {
  return runtime_folder / L"EBWebView" / kClientArch / L"EmbeddedBrowserWebView.dll";
}

std::optional<std::filesystem::path> InstalledRuntimeFolder() {
  // The machine-wide entry only: the user's (HKEY_CURRENT_USER) names a
  // per-user installation in a folder the user can change, and this program
  // runs elevated.
  if (auto folder = ReadClientState(HKEY_LOCAL_MACHINE)) return std::filesystem::path(*folder);
  return std::nullopt;
}

// A given folder wins when its client library exists. Otherwise, including when the given folder
// lacks the library, the installed runtime's folder is tried. The kind returned tells the entry
// which of the two the library came from.
std::optional<RuntimeClient> FindRuntimeClient(const std::filesystem::path& browser_folder) {
  if (!browser_folder.empty()) {
    const std::filesystem::path library = ClientLibraryIn(browser_folder);
    if (FileExists(library)) return RuntimeClient{library, kWebView2RuntimeFromFolder};
  }
  if (auto installed = InstalledRuntimeFolder()) {
    const std::filesystem::path library = ClientLibraryIn(*installed);
    if (FileExists(library)) return RuntimeClient{library, kWebView2RuntimeInstalled};
  }
  return std::nullopt;
}

ComRef<ICoreWebView2EnvironmentOptions> MakeEnvironmentOptions() {
  return ComRef<ICoreWebView2EnvironmentOptions>(new EnvironmentOptions());
}

Win32WebViewLoader::~Win32WebViewLoader() {
  // The environment and the views hold code of the client library; the
  // library stays loaded until the process ends, as the loader object does.
  environment_.Reset();
}

// Also clears initialized_ and replaces any earlier message.
void Win32WebViewLoader::Fail(const std::string& message) {
  failed_ = true;
  initialized_ = false;
  error_ = message;
}

// Only the first call does work. Later calls return whether no failure has been recorded, which is
// false after any Fail, even where the first call returned true.
bool Win32WebViewLoader::Start(const platform::WebViewEnvironmentOptions& options) {
  if (started_) return !failed_;
  started_ = true;
  // The runtime's objects are apartment-threaded and live on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // RPC_E_CHANGED_MODE means COM is already initialized on this thread in another mode; the start
  // goes on in that case.
  if (FAILED(com) && com != RPC_E_CHANGED_MODE) {
    Fail("COM could not be initialized (" + DescribeHresult(com) + ")");
    return false;
  }
  // options.loader_dll_path names Microsoft's loader library; this loader
  // replaces it, so the path is not used.
  const std::optional<RuntimeClient> client = FindRuntimeClient(options.browser_executable_folder);
  if (!client) {
    const std::string where = options.browser_executable_folder.empty()
                                  ? std::string("no browser folder was given and no WebView2 runtime is installed")
                                  : Narrow(ClientLibraryIn(options.browser_executable_folder).wstring()) +
                                        std::string(" does not exist and no WebView2 runtime is installed");
    Fail("The WebView2 runtime could not be found: " + where + ".");
    return true;  // the start was attempted; the error is reported like the runtime's own
  }
  client_library_ = client->library;
  // The client's own folder and the system folder only: never the current
  // folder or PATH, which the user's environment names.
  module_ = LoadLibraryExW(client->library.c_str(), nullptr,
                           LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module_ == nullptr) {
    Fail("The WebView2 runtime library " + Narrow(client->library.wstring()) + " could not be loaded (" +
         DescribeHresult(HRESULT_FROM_WIN32(GetLastError())) + ").");
    return true;
  }
  // The cast through void* turns the FARPROC into the entry's function type.
  auto entry = reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternalFn>(
      reinterpret_cast<void*>(GetProcAddress(module_, kWebView2ClientEntryName)));
  if (entry == nullptr) {
    Fail("The WebView2 runtime library " + Narrow(client->library.wstring()) + " has no entry " +
         kWebView2ClientEntryName + ".");
    return true;
  }
  ComRef<ICoreWebView2EnvironmentOptions> environment_options = MakeEnvironmentOptions();
  auto handler = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::Make(
      [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        if (FAILED(result) || environment == nullptr) {
          Fail("The WebView2 environment could not be created (" +
               DescribeHresult(FAILED(result) ? result : E_POINTER) + ").");
          return S_OK;
        }
        environment_ = ComRef<ICoreWebView2Environment>::Share(environment);
        initialized_ = true;
        return S_OK;
      });
  // An empty user data folder is passed as null rather than as an empty string.
  const std::wstring user_data = options.user_data_folder.wstring();
  const HRESULT started = entry(true, client->kind, user_data.empty() ? nullptr : user_data.c_str(),
                                environment_options.get(), handler.get());
  // If Fail already ran, from the handler, its message is kept instead of being overwritten with
  // the call's result.
  if (FAILED(started) && !failed_) {
    Fail("The WebView2 environment could not be created (" + DescribeHresult(started) + ").");
  }
  return true;
}

}  // namespace nimbo::win32
