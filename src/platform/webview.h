// Embedded browser views (the WebView2 component pack on Windows, Qt
// WebEngine on Linux): the operation set the program uses and its events.
// Everything here runs on the main thread; events arrive from the message
// loop (and so also inside message-pumping waits and modal dialogs).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui.h"

namespace nimbo::platform {

struct WebViewEvents {
  // OnAfterCreated: the browser exists; the default address starts loading.
  std::function<void()> on_created;
  // OnInitializationError: the runtime could not create the browser.
  std::function<void(const std::string& error_message)> on_initialization_error;
  // OnNavigationStarting, for a navigation allowed to go ahead.
  std::function<void(const std::string& url)> on_navigation_starting;
  // The verdict on a navigation about to start (NavigationStarting's Cancel):
  // false cancels it, and on_navigation_starting does not follow. Unset: every
  // navigation goes ahead.
  std::function<bool(const std::string& url)> allow_navigation;
  // OnNavigationCompleted, successful or not.
  std::function<void(bool success)> on_navigation_completed;
  // OnDocumentTitleChanged.
  std::function<void()> on_document_title_changed;
  // OnNewWindowRequest: set handled to keep the runtime from opening a window.
  std::function<void(const std::string& url, bool& handled)> on_new_window_requested;
  // OnContainsFullScreenElementChanged.
  std::function<void()> on_contains_full_screen_element_changed;
  // OnDevToolsProtocolEventReceived: the event id given at subscription and the
  // event's parameter object as JSON text.
  std::function<void(int event_id, const std::string& parameters_json)> on_devtools_event;
  // OnCallDevToolsProtocolMethodCompleted: execution id, HRESULT, result JSON.
  std::function<void(int execution_id, std::int32_t error_code, const std::string& result_json)>
      on_devtools_method_completed;
  // A line for the program's debug log from the backend: what it could not do
  // as asked (a runtime without a setting), what it refused on its own (a
  // download cancelled).
  std::function<void(const std::string& line)> on_log;
};

class WebView {
 public:
  virtual ~WebView() = default;

  // CreateBrowser(host window, default environment) with DefaultURL = url.
  // Asynchronous: on_created or on_initialization_error follows. False when the
  // request could not be made (no environment yet).
  virtual bool CreateBrowser(const std::string& default_url) = 0;
  virtual bool Created() const = 0;
  // Navigate(url).
  virtual bool Navigate(const std::string& url) = 0;
  // The address of the document shown now (ICoreWebView2::get_Source).
  virtual std::string Source() const = 0;
  // ExecuteScript(script, execution id): fire and forget.
  virtual bool ExecuteScript(const std::string& script, int execution_id = 0) = 0;
  // CallDevToolsProtocolMethod(method, parameters JSON, execution id).
  virtual bool CallDevToolsProtocolMethod(const std::string& method, const std::string& parameters_json,
                                          int execution_id) = 0;
  // SubscribeToDevToolsProtocolEvent(event name, event id).
  virtual bool SubscribeToDevToolsProtocolEvent(const std::string& event_name, int event_id) = 0;
  // DocumentTitle.
  virtual std::string DocumentTitle() const = 0;
  // ContainsFullScreenElement.
  virtual bool ContainsFullScreenElement() const = 0;
  // ZoomControlEnabled := enabled.
  virtual void SetZoomControlEnabled(bool enabled) = 0;
  // The browser's own tools for the person at the screen: the DevTools window,
  // the default context menu (print, save, inspect), the browser's accelerator
  // keys (print, save, find, DevTools) and downloads (their save dialog). Each
  // opens windows or file dialogs of the elevated program, from which programs
  // can be started, so an elevated release build turns them off. Off: downloads
  // are cancelled as they start. Takes effect at once on a created browser,
  // otherwise when it is created; the default is on. The DevTools protocol
  // calls of the program (the console bridge) work either way.
  virtual void SetBrowserToolsEnabled(bool enabled) = 0;
  // NotifyParentWindowPositionChanged.
  virtual void NotifyParentWindowPositionChanged() = 0;
  // The host window's UpdateSize + SetFocus.
  virtual void UpdateHostSize() = 0;
  virtual void FocusHost() = 0;
};

// The properties the bootstrap sets on the browser runtime's loader.
struct WebViewEnvironmentOptions {
  std::filesystem::path browser_executable_folder;  // BrowserExecPath
  std::filesystem::path user_data_folder;           // UserDataFolder
  std::filesystem::path loader_dll_path;            // LoaderDllPath
  bool allow_extensions = false;                    // AreBrowserExtensionsEnabled
};

// GlobalWebView2Loader: one per process, lives until the process ends.
class WebViewLoader {
 public:
  virtual ~WebViewLoader() = default;
  // StartWebView2: false when the start could not even be attempted.
  virtual bool Start(const WebViewEnvironmentOptions& options) = 0;
  // Initialized / InitializationError / ErrorMessage, answered without blocking.
  virtual bool Initialized() const = 0;
  virtual bool InitializationError() const = 0;
  virtual std::string ErrorMessage() const = 0;
};

class WebViews {
 public:
  virtual ~WebViews() = default;
  // A browser component in the host window (not created until CreateBrowser).
  virtual std::unique_ptr<WebView> CreateView(HostId host, const std::string& name,
                                              WebViewEvents events) = 0;
  virtual WebViewLoader& Loader() = 0;
};

}  // namespace nimbo::platform
