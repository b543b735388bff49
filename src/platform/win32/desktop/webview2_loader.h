// Our own WebView2 loader, used in place of Microsoft's loader library (no
// Microsoft binary ships with the launcher).
//
// How the runtime is found and started, and the facts this relies on:
//  1. The runtime folder. The bootstrap hands over the folder it chose (the
//     "Edge" link in the temporary folder, pointing at the version folder of
//     an Edge or WebView2 runtime build, the one holding "msedge.dll"). Every
//     such version folder holds the runtime's client library at
//     EBWebView\x64\EmbeddedBrowserWebView.dll (EBWebView\x86\ in a 32-bit
//     process). Without a folder, the installed Evergreen runtime is used:
//     its client state key
//       SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}
//     (32-bit registry view, machine-wide only: the program runs elevated and
//     a per-user installation lies where the user writes) has the value
//     "EBWebView" naming that same version folder.
//  2. The entry. The client library exports
//     CreateWebViewEnvironmentWithOptionsInternal (declared in
//     webview2_api.h): HRESULT (bool check_running_instance, int runtime_kind,
//     PCWSTR user_data_folder, IUnknown* options, completed handler*), in the
//     COM calling convention. runtime_kind is 1 for a folder given by the
//     caller and 0 for the installed runtime. It starts msedgewebview2.exe of
//     that folder itself and answers through the handler, on this thread's
//     message loop.
//  3. The options object is ours (ICoreWebView2EnvironmentOptions): target
//     version "95.0.1020.44", single sign-on with the system account off, no
//     extra arguments, no language. The runtime may ask it for newer option
//     interfaces; it answers E_NOINTERFACE and the runtime keeps its defaults.
// Where a fact could not be checked against the runtime itself (these
// machines cannot run it), the place it lives is this one class: the client
// path is built by ClientLibraryIn and the entry is looked up by name, both
// exercised by the tests with the stand-in runtime at the same place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/webview.h"
#include "platform/win32/desktop/com_util.h"

namespace nimbo::win32 {

// The version the runtime must be at least; older ones refuse the environment.
inline constexpr wchar_t kTargetCompatibleBrowserVersion[] = L"95.0.1020.44";

// folder\EBWebView\<arch>\EmbeddedBrowserWebView.dll.
std::filesystem::path ClientLibraryIn(const std::filesystem::path& runtime_folder);

// The machine-wide Evergreen runtime's version folder from its client state
// key under HKEY_LOCAL_MACHINE, or nothing.
std::optional<std::filesystem::path> InstalledRuntimeFolder();

struct RuntimeClient {
  std::filesystem::path library;
  WebView2RuntimeKind kind = kWebView2RuntimeFromFolder;
};
// The client library for a given folder (when it exists there), else the
// installed runtime's; nothing when neither is present.
std::optional<RuntimeClient> FindRuntimeClient(const std::filesystem::path& browser_folder);

// The environment options object handed to the runtime.
ComRef<ICoreWebView2EnvironmentOptions> MakeEnvironmentOptions();

class Win32WebViewLoader final : public platform::WebViewLoader {
 public:
  Win32WebViewLoader() = default;
  ~Win32WebViewLoader() override;
  Win32WebViewLoader(const Win32WebViewLoader&) = delete;
  Win32WebViewLoader& operator=(const Win32WebViewLoader&) = delete;

  bool Start(const platform::WebViewEnvironmentOptions& options) override;
  bool Initialized() const override { return initialized_; }
  bool InitializationError() const override { return failed_; }
  std::string ErrorMessage() const override { return error_; }

  // The environment once initialized, else null.
  ICoreWebView2Environment* Environment() const { return environment_.get(); }
  // The client library that was loaded (for the log and the tests).
  const std::filesystem::path& ClientLibrary() const { return client_library_; }

 private:
  void Fail(const std::string& message);

  bool started_ = false;
  bool initialized_ = false;
  bool failed_ = false;
  std::string error_;
  std::filesystem::path client_library_;
  HMODULE module_ = nullptr;
  ComRef<ICoreWebView2Environment> environment_;
};

}  // namespace nimbo::win32
