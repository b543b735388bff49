/*
 * Creates and runs WebView2 browser views inside host windows. Win32WebViews makes each
 * Win32WebView and gives it a shared ViewList; a view adds itself to that list when constructed
 * and removes itself when destroyed, so HostResized can reach every live view in a host.
 * CreateBrowser asks the loader's environment for a controller. The runtime calls back later, and
 * OnControllerCreated then gets the view, applies the stored settings, registers the event
 * handlers, sizes and shows the browser, and navigates. Until that has happened, the browser calls
 * return false or an empty string. Each runtime callback holds a weak_ptr to the view's alive_
 * flag and does nothing once the view is gone.
 */
#include "platform/win32/desktop/win32_webview.h"

#include <utility>
#include <vector>

namespace nimbo::win32 {

using namespace wv2;

// The map from host id to the views inside it. Win32WebViews and every view it created each hold a
// shared_ptr to it, so a view destroyed after its Win32WebViews still has a list to erase itself
// from.
struct Win32WebViews::ViewList {
  std::map<platform::HostId, std::set<platform::WebView*>> by_host;
};

namespace {

// One browser in one host window. The object exists before its browser does: Created() turns true
// only after the runtime's asynchronous controller creation succeeds.
class Win32WebView final : public platform::WebView {
 public:
  Win32WebView(Win32WebViewLoader& loader, HostWindowLookup hosts, platform::HostId host_id, std::string name,
               platform::WebViewEvents events, std::shared_ptr<Win32WebViews::ViewList> list)
      : loader_(loader), hosts_(std::move(hosts)), host_id_(host_id), name_(std::move(name)),
        events_(std::move(events)),
        alive_(std::make_shared<bool>(true)), list_(std::move(list)) {
    // The host's entry is created on its first view, so HostResized finds this view from now on.
    list_->by_host[host_id_].insert(this);
  }

  // Leaving an empty set behind for the host is harmless: HostResized then loops over nothing.
  ~Win32WebView() override {
    list_->by_host[host_id_].erase(this);
    *alive_ = false;
    if (devtools_receiver_) devtools_receiver_->remove_DevToolsProtocolEventReceived(devtools_token_);
    if (view4_) view4_->remove_DownloadStarting(download_token_);
    if (view_) {
      // Each stored pair calls its own remove method with its token, so only handlers that were
      // added are removed.
      for (auto& [remove, token] : registrations_) (view_.get()->*remove)(token);
    }
    if (controller_) controller_->Close();
  }

  // Calling this again while a request is pending, or after it succeeded, does nothing and returns
  // true. It returns false when the loader has no environment or the host id resolves to no
  // window. requested_ is cleared on failure so a later call can retry.
  bool CreateBrowser(const std::string& default_url) override {
    if (requested_) return true;
    ICoreWebView2Environment* environment = loader_.Environment();
    if (host_ == nullptr && hosts_) host_ = hosts_(host_id_);
    if (environment == nullptr || host_ == nullptr) return false;
    requested_ = true;
    std::weak_ptr<bool> alive = alive_;
    // The handler holds a raw this, so it checks the weak alive flag first; if the view was
    // destroyed before the runtime answered, it returns without touching it.
    auto handler = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::Make(
        [this, alive, default_url](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
          if (alive.expired()) return S_OK;
          OnControllerCreated(result, controller, default_url);
          return S_OK;
        });
    const HRESULT hr = environment->CreateCoreWebView2Controller(host_, handler.get());
    if (FAILED(hr)) {
      requested_ = false;
      return false;
    }
    return true;
  }

  bool Created() const override { return created_; }

  bool Navigate(const std::string& url) override {
    if (!created_) return false;
    return SUCCEEDED(view_->Navigate(Wide(url).c_str()));
  }

  std::string Source() const override {
    if (!created_) return std::string();
    LPWSTR uri = nullptr;
    if (FAILED(view_->get_Source(&uri))) return std::string();
    return TakeCoTaskString(uri);
  }

  // The second argument is ignored, and the completion handler is built from nullptr.
  bool ExecuteScript(const std::string& script, int) override {
    if (!created_) return false;
    // Fire and forget: the result is not used.
    auto done = Callback<ICoreWebView2ExecuteScriptCompletedHandler>::Make(nullptr);
    return SUCCEEDED(view_->ExecuteScript(Wide(script).c_str(), done.get()));
  }

  bool CallDevToolsProtocolMethod(const std::string& method, const std::string& parameters_json,
                                  int execution_id) override {
    if (!created_) return false;
    std::weak_ptr<bool> alive = alive_;
    auto done = Callback<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>::Make(
        [this, alive, execution_id](HRESULT result, LPCWSTR result_json) -> HRESULT {
          if (alive.expired() || !events_.on_devtools_method_completed) return S_OK;
          events_.on_devtools_method_completed(execution_id, static_cast<std::int32_t>(result), Narrow(result_json));
          return S_OK;
        });
    return SUCCEEDED(
        view_->CallDevToolsProtocolMethod(Wide(method).c_str(), Wide(parameters_json).c_str(), done.get()));
  }

  // One receiver at a time: a new subscription removes the previous handler before adding its own.
  // For example, subscribing id 7 and then id 8 leaves only id 8's events delivered.
  bool SubscribeToDevToolsProtocolEvent(const std::string& event_name, int event_id) override {
    if (!created_) return false;
    ComRef<ICoreWebView2DevToolsProtocolEventReceiver> receiver;
    if (FAILED(view_->GetDevToolsProtocolEventReceiver(Wide(event_name).c_str(), receiver.Put())) || !receiver) {
      return false;
    }
    if (devtools_receiver_) devtools_receiver_->remove_DevToolsProtocolEventReceived(devtools_token_);
    std::weak_ptr<bool> alive = alive_;
    auto handler = Callback<ICoreWebView2DevToolsProtocolEventReceivedEventHandler>::Make(
        [this, alive, event_id](ICoreWebView2*, ICoreWebView2DevToolsProtocolEventReceivedEventArgs* args) -> HRESULT {
          if (alive.expired() || args == nullptr || !events_.on_devtools_event) return S_OK;
          LPWSTR json = nullptr;
          if (FAILED(args->get_ParameterObjectAsJson(&json))) return S_OK;
          events_.on_devtools_event(event_id, TakeCoTaskString(json));
          return S_OK;
        });
    if (FAILED(receiver->add_DevToolsProtocolEventReceived(handler.get(), &devtools_token_))) return false;
    devtools_receiver_ = std::move(receiver);
    return true;
  }

  std::string DocumentTitle() const override {
    if (!created_) return std::string();
    LPWSTR title = nullptr;
    if (FAILED(view_->get_DocumentTitle(&title))) return std::string();
    return TakeCoTaskString(title);
  }

  // False before creation and when the runtime call fails.
  bool ContainsFullScreenElement() const override {
    BOOL contains = FALSE;
    if (!created_ || FAILED(view_->get_ContainsFullScreenElement(&contains))) return false;
    return contains != FALSE;
  }

  // Stored so that OnControllerCreated applies it when the call comes before the browser exists.
  void SetZoomControlEnabled(bool enabled) override {
    zoom_enabled_ = enabled;
    if (settings_) settings_->put_IsZoomControlEnabled(enabled ? TRUE : FALSE);
  }

  // Also stored; ApplyBrowserTools does nothing until settings_ exists.
  void SetBrowserToolsEnabled(bool enabled) override {
    tools_enabled_ = enabled;
    ApplyBrowserTools();
  }

  void NotifyParentWindowPositionChanged() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }

  // The controller is set to the host's whole client area. OnControllerCreated calls this, and so
  // does HostResized for each view in the host.
  void UpdateHostSize() override {
    if (!controller_ || host_ == nullptr) return;
    RECT bounds{};
    GetClientRect(host_, &bounds);
    controller_->put_Bounds(bounds);
  }

  // Focus goes to the host window first, then into the browser content.
  void FocusHost() override {
    if (host_ != nullptr) SetFocus(host_);
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

 private:
  using RemoveMethod = HRESULT (STDMETHODCALLTYPE ICoreWebView2::*)(EventRegistrationToken);

  void Note(const std::string& line) {
    if (events_.on_log) events_.on_log(line);
  }

  // The browser's own tools, as SetBrowserToolsEnabled asks: the DevTools
  // window (F12, Ctrl+Shift+I, "Inspect"), the default context menu (print,
  // save as, inspect) and, where the runtime has ICoreWebView2Settings3, the
  // browser's accelerator keys (Ctrl+P print, Ctrl+S save, Ctrl+F find, F5,
  // F12). The DevTools protocol calls of the console bridge go through the
  // API and are not affected. Downloads are cancelled as they start
  // (OnDownloadStarting).
  void ApplyBrowserTools() {
    if (!settings_) return;
    const BOOL on = tools_enabled_ ? TRUE : FALSE;
    settings_->put_AreDevToolsEnabled(on);
    settings_->put_AreDefaultContextMenusEnabled(on);
    ComRef<ICoreWebView2Settings3> settings3;
    // ICoreWebView2Settings3 is optional. Without it, the accelerator keys keep the runtime's
    // default, and this is logged only when tools are off.
    if (SUCCEEDED(settings_.As(settings3)) && settings3) {
      settings3->put_AreBrowserAcceleratorKeysEnabled(on);
    } else if (!tools_enabled_) {
      Note("WebView2 " + name_ + " : the runtime has no ICoreWebView2Settings3; the browser's accelerator keys stay on");
    }
  }

  // Needs ICoreWebView2_4. Without it, view4_ is reset so the destructor removes no handler. The
  // handler is added even while tools are on and reads tools_enabled_ when a download starts, so a
  // later SetBrowserToolsEnabled(false) still takes effect.
  void RegisterDownloadStarting() {
    if (FAILED(view_.As(view4_)) || !view4_) {
      view4_.Reset();
      if (!tools_enabled_) {
        Note("WebView2 " + name_ + " : the runtime has no ICoreWebView2_4; downloads are not intercepted");
      }
      return;
    }
    std::weak_ptr<bool> alive = alive_;
    auto handler = Callback<ICoreWebView2DownloadStartingEventHandler>::Make(
        [this, alive](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
          if (alive.expired() || args == nullptr || tools_enabled_) return S_OK;
          // Cancelled and handled: no download, and no download bar or save
          // dialog of the elevated browser process.
          args->put_Cancel(TRUE);
          args->put_Handled(TRUE);
          Note("WebView2 " + name_ + " : download cancelled");
          return S_OK;
        });
    // If the add fails, view4_ is cleared so the destructor does not remove with an unused token.
    if (FAILED(view4_->add_DownloadStarting(handler.get(), &download_token_))) view4_.Reset();
  }

  // Adds a handler through an ICoreWebView2 member pointer. The remove method and token are kept
  // only when the add succeeds, so the destructor undoes exactly the successful registrations.
  template <typename Handler>
  void Register(HRESULT (STDMETHODCALLTYPE ICoreWebView2::*add)(Handler*, EventRegistrationToken*),
                RemoveMethod remove, typename Callback<Handler>::Function fn) {
    auto handler = Callback<Handler>::Make(std::move(fn));
    EventRegistrationToken token{};
    if (SUCCEEDED((view_.get()->*add)(handler.get(), &token))) registrations_.emplace_back(remove, token);
  }

  void OnControllerCreated(HRESULT result, ICoreWebView2Controller* controller, const std::string& default_url) {
    // On failure, requested_ is cleared so CreateBrowser can try again. A success result with a
    // null controller is reported as E_POINTER.
    if (FAILED(result) || controller == nullptr) {
      requested_ = false;
      if (events_.on_initialization_error) {
        events_.on_initialization_error("The WebView2 browser could not be created (" +
                                        DescribeHresult(FAILED(result) ? result : E_POINTER) + ").");
      }
      return;
    }
    controller_ = ComRef<ICoreWebView2Controller>::Share(controller);
    // Without a view, the controller is closed and dropped, and creation can be requested again.
    if (FAILED(controller_->get_CoreWebView2(view_.Put())) || !view_) {
      controller_->Close();
      controller_.Reset();
      requested_ = false;
      if (events_.on_initialization_error) events_.on_initialization_error("The WebView2 browser has no view.");
      return;
    }
    // Zoom is always applied from the stored value; tools are applied only when they are off.
    if (SUCCEEDED(view_->get_Settings(settings_.Put())) && settings_) {
      settings_->put_IsZoomControlEnabled(zoom_enabled_ ? TRUE : FALSE);
      // The runtime starts with every tool on.
      if (!tools_enabled_) ApplyBrowserTools();
    }
    RegisterDownloadStarting();
    // One weak copy of alive_ serves every handler below, and the check after on_created.
    std::weak_ptr<bool> alive = alive_;
    Register<ICoreWebView2NavigationStartingEventHandler>(
        &ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
        [this, alive](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
          if (alive.expired()) return S_OK;
          LPWSTR uri = nullptr;
          if (args != nullptr) args->get_Uri(&uri);
          const std::string url = TakeCoTaskString(uri);
          // A refusing allow_navigation cancels the navigation, and on_navigation_starting is then
          // not called. The url is empty if get_Uri failed or args was null.
          if (events_.allow_navigation && !events_.allow_navigation(url)) {
            if (args != nullptr) args->put_Cancel(TRUE);
            return S_OK;
          }
          if (events_.on_navigation_starting) events_.on_navigation_starting(url);
          return S_OK;
        });
    Register<ICoreWebView2NavigationCompletedEventHandler>(
        &ICoreWebView2::add_NavigationCompleted, &ICoreWebView2::remove_NavigationCompleted,
        [this, alive](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
          if (alive.expired() || !events_.on_navigation_completed) return S_OK;
          BOOL success = FALSE;
          // With no args, the navigation is reported as failed.
          if (args != nullptr) args->get_IsSuccess(&success);
          events_.on_navigation_completed(success != FALSE);
          return S_OK;
        });
    Register<ICoreWebView2DocumentTitleChangedEventHandler>(
        &ICoreWebView2::add_DocumentTitleChanged, &ICoreWebView2::remove_DocumentTitleChanged,
        [this, alive](ICoreWebView2*, IUnknown*) -> HRESULT {
          if (!alive.expired() && events_.on_document_title_changed) events_.on_document_title_changed();
          return S_OK;
        });
    Register<ICoreWebView2NewWindowRequestedEventHandler>(
        &ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
        [this, alive](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
          // A view without a handler (the title view) keeps the runtime's
          // own behaviour.
          if (args == nullptr || alive.expired() || !events_.on_new_window_requested) return S_OK;
          LPWSTR uri = nullptr;
          args->get_Uri(&uri);
          const std::string url = TakeCoTaskString(uri);
          bool handled = false;
          // The handler's handled value is not read: put_Handled(TRUE) follows whatever it set.
          events_.on_new_window_requested(url, handled);
          // Never a second browser window of the runtime from a view that
          // handles requests: one its handler did not take is dropped.
          args->put_Handled(TRUE);
          return S_OK;
        });
    Register<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
        &ICoreWebView2::add_ContainsFullScreenElementChanged, &ICoreWebView2::remove_ContainsFullScreenElementChanged,
        [this, alive](ICoreWebView2*, IUnknown*) -> HRESULT {
          if (!alive.expired() && events_.on_contains_full_screen_element_changed) {
            events_.on_contains_full_screen_element_changed();
          }
          return S_OK;
        });
    // The browser is sized before it is shown. created_ is set before on_created so that callback
    // can already use Navigate and the other calls.
    UpdateHostSize();
    controller_->put_IsVisible(TRUE);
    created_ = true;
    if (events_.on_created) events_.on_created();
    // on_created may destroy this view; that expires alive, so the code stops before Navigate
    // would touch it.
    if (alive.expired()) return;
    // Navigation to the default url happens only when the string is non-empty.
    if (!default_url.empty()) Navigate(default_url);
  }

  // Refers to the owning Win32WebViews' loader, so CreateBrowser needs that object to still exist.
  Win32WebViewLoader& loader_;
  HostWindowLookup hosts_;
  platform::HostId host_id_;
  HWND host_ = nullptr;
  std::string name_;
  platform::WebViewEvents events_;
  // Only weak copies reach the runtime callbacks; they expire when this member is destroyed with
  // the view.
  std::shared_ptr<bool> alive_;
  std::shared_ptr<Win32WebViews::ViewList> list_;
  // requested_ is true from a successful controller request until a failure; created_ is true only
  // after OnControllerCreated has finished setting up.
  bool requested_ = false;
  bool created_ = false;
  bool zoom_enabled_ = true;
  bool tools_enabled_ = true;
  ComRef<ICoreWebView2Controller> controller_;
  ComRef<ICoreWebView2> view_;
  ComRef<ICoreWebView2_4> view4_;
  EventRegistrationToken download_token_{};
  ComRef<ICoreWebView2Settings> settings_;
  ComRef<ICoreWebView2DevToolsProtocolEventReceiver> devtools_receiver_;
  EventRegistrationToken devtools_token_{};
  // Pairs of remove method and token for the handlers that Register added successfully.
  std::vector<std::pair<RemoveMethod, EventRegistrationToken>> registrations_;
};

}  // namespace

Win32WebViews::Win32WebViews(HostWindowLookup hosts)
    : hosts_(std::move(hosts)), views_(std::make_shared<ViewList>()) {}

// An unknown host id does nothing. The loop runs over a copy of the set, so it is unaffected if
// the host's set changes while it runs.
void Win32WebViews::HostResized(platform::HostId host) {
  const auto it = views_->by_host.find(host);
  if (it == views_->by_host.end()) return;
  const std::set<platform::WebView*> views = it->second;
  for (platform::WebView* view : views) view->UpdateHostSize();
}
Win32WebViews::~Win32WebViews() = default;

// The view gets the shared list and the host lookup; no browser exists until the caller calls
// CreateBrowser on it.
std::unique_ptr<platform::WebView> Win32WebViews::CreateView(platform::HostId host, const std::string& name,
                                                             platform::WebViewEvents events) {
  return std::make_unique<Win32WebView>(loader_, hosts_, host, name, std::move(events), views_);
}

}  // namespace nimbo::win32
