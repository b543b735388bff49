/*
 * Implements the fake web view backend. FakeWebViews::CreateView makes a shared FakeWebViewState
 * record, keeps it in views_, and hands the program a FakeWebView that forwards each call into
 * that record. Each call is logged, with " FAILED" when refused, and a call made off the main
 * thread is reported to the loop as a violation. Tests fire events through the record's drivers,
 * which return early on a destroyed record and otherwise call the program's WebViewEvents handlers
 * synchronously. CreateBrowser needs the owner's loader to be initialized, and most other calls
 * need CompleteCreation to have set created.
 */
#include "platform/fake/fake_webview.h"

#include <algorithm>

#include "common/json.h"
#include "platform/fake/fake_util.h"

namespace nimbo::fake {

namespace {

class FakeWebView : public platform::WebView {
 public:
  FakeWebView(FakeWebViews& owner, std::shared_ptr<FakeWebViewState> state)
      : owner_(owner), state_(std::move(state)) {}
  // Destruction only marks the shared record; views_ still holds it, so tests can inspect it
  // afterwards while its drivers return early through Live().
  ~FakeWebView() override { state_->destroyed = true; }
  FakeWebView(const FakeWebView&) = delete;
  FakeWebView& operator=(const FakeWebView&) = delete;

  bool CreateBrowser(const std::string& default_url) override {
    Check("CreateBrowser");
    // A view accepts CreateBrowser once: after one accepted call, create_requested stays true and
    // every later call is refused, even before CompleteCreation.
    const bool ok = !state_->fail_create_browser && owner_.FakeLoader().Initialized() &&
                    !state_->create_requested;
    Log("CreateBrowser " + default_url, ok);
    if (ok) {
      state_->create_requested = true;
      state_->default_url = default_url;
    }
    return ok;
  }
  bool Created() const override { return state_->created; }
  bool Navigate(const std::string& url) override {
    Check("Navigate");
    const bool ok = state_->created;
    Log("Navigate " + url, ok);
    if (ok) {
      state_->navigations.push_back(url);
      // Source changes at once, before the test runs StartNavigation or CompleteNavigation.
      state_->source = url;
    }
    return ok;
  }
  std::string Source() const override { return state_->source; }
  bool ExecuteScript(const std::string& script, int execution_id) override {
    Check("ExecuteScript");
    const bool ok = state_->created && !state_->fail_scripts;
    Log("ExecuteScript " + script, ok);
    if (ok) state_->scripts.push_back(ScriptCall{script, execution_id});
    return ok;
  }
  bool CallDevToolsProtocolMethod(const std::string& method, const std::string& parameters_json,
                                  int execution_id) override {
    Check("CallDevToolsProtocolMethod");
    const bool ok = state_->created && !state_->fail_devtools_calls;
    Log("DevTools " + method + " " + parameters_json + " #" + std::to_string(execution_id), ok);
    // Stored with completed false, so CompleteDevToolsMethod or CompletePendingDevToolsMethods can
    // mark it later.
    if (ok) state_->devtools_calls.push_back(DevToolsCall{method, parameters_json, execution_id, false});
    return ok;
  }
  bool SubscribeToDevToolsProtocolEvent(const std::string& event_name, int event_id) override {
    Check("SubscribeToDevToolsProtocolEvent");
    const bool ok = state_->created && !state_->fail_subscriptions;
    Log("Subscribe " + event_name + " #" + std::to_string(event_id), ok);
    if (ok) state_->subscriptions.push_back(DevToolsSubscription{event_name, event_id});
    return ok;
  }
  std::string DocumentTitle() const override { return state_->title; }
  bool ContainsFullScreenElement() const override { return state_->full_screen; }
  // Unlike the script and DevTools calls, this setter never fails and works before creation, so
  // its log line never ends with FAILED.
  void SetZoomControlEnabled(bool enabled) override {
    Check("SetZoomControlEnabled");
    state_->zoom_control_enabled = enabled;
    Log(std::string("ZoomControl ") + (enabled ? "on" : "off"), true);
  }
  void SetBrowserToolsEnabled(bool enabled) override {
    Check("SetBrowserToolsEnabled");
    state_->browser_tools_enabled = enabled;
    Log(std::string("BrowserTools ") + (enabled ? "on" : "off"), true);
  }
  void NotifyParentWindowPositionChanged() override {
    Check("NotifyParentWindowPositionChanged");
    ++state_->parent_position_notifications;
    Log("NotifyParentWindowPositionChanged", true);
  }
  // UpdateHostSize and FocusHost only count; unlike the other calls, they write no log line.
  void UpdateHostSize() override {
    Check("UpdateHostSize");
    ++state_->host_size_updates;
  }
  void FocusHost() override {
    Check("FocusHost");
    ++state_->host_focus_count;
  }

 private:
  void Log(const std::string& what, bool ok) {
    owner_.Log().Add("WebView " + state_->name + " " + what + (ok ? "" : " FAILED"));
  }
  // The violation is only recorded; the call still goes ahead.
  void Check(const char* what) {
    if (!owner_.Loop().OnMainThread()) {
      owner_.Loop().AddViolation(std::string("WebView::") + what + " called off the main thread");
    }
  }
  FakeWebViews& owner_;
  std::shared_ptr<FakeWebViewState> state_;
};

}  // namespace

// ---- FakeWebViewState drivers

FakeWebViewState::FakeWebViewState(FakeWebViews& owner, platform::HostId host_id, std::string view_name,
                                   platform::WebViewEvents view_events)
    : host(host_id), name(std::move(view_name)), events(std::move(view_events)), owner_(owner) {}

// create_requested is not checked: created becomes true even if no CreateBrowser was accepted, and
// source then becomes the empty default_url.
void FakeWebViewState::CompleteCreation() {
  if (!Live()) return;
  created = true;
  source = default_url;
  owner_.Log().Add("WebView " + name + " Created");
  // The handler is copied before the call, so a handler that replaces or clears events keeps
  // running on its own copy.
  if (const auto handler = events.on_created) handler();
}

void FakeWebViewState::FailInitialization(const std::string& message) {
  if (!Live()) return;
  owner_.Log().Add("WebView " + name + " InitializationError " + message);
  if (const auto handler = events.on_initialization_error) handler(message);
}

bool FakeWebViewState::StartNavigation(const std::string& url) {
  if (!Live()) return false;
  // An empty url re-navigates to the current page: with source "a", StartNavigation() checks "a"
  // against allow_navigation.
  const std::string target = url.empty() ? source : url;
  // When no allow_navigation handler is set, every navigation is allowed.
  if (const auto verdict = events.allow_navigation; verdict && !verdict(target)) {
    cancelled_navigations.push_back(target);
    owner_.Log().Add("WebView " + name + " NavigationCancelled " + target);
    return false;
  }
  source = target;
  if (const auto handler = events.on_navigation_starting) handler(source);
  return true;
}

void FakeWebViewState::CompleteNavigation(bool success) {
  if (!Live()) return;
  owner_.Log().Add("WebView " + name + " NavigationCompleted " + (success ? "ok" : "failed"));
  if (const auto handler = events.on_navigation_completed) handler(success);
}

void FakeWebViewState::ChangeTitle(const std::string& new_title) {
  if (!Live()) return;
  title = new_title;
  if (const auto handler = events.on_document_title_changed) handler();
}

bool FakeWebViewState::RequestNewWindow(const std::string& url) {
  if (!Live()) return false;
  bool handled = false;
  // handled starts false, so with no handler, or one that leaves it unset, the request is logged
  // as unhandled and false is returned.
  if (const auto handler = events.on_new_window_requested) handler(url, handled);
  owner_.Log().Add("WebView " + name + " NewWindowRequested " + url + (handled ? " handled" : " unhandled"));
  return handled;
}

void FakeWebViewState::SetFullScreenElement(bool full) {
  if (!Live()) return;
  full_screen = full;
  if (const auto handler = events.on_contains_full_screen_element_changed) handler();
}

void FakeWebViewState::InjectDevToolsEvent(int event_id, const std::string& parameters_json) {
  if (!Live()) return;
  if (const auto handler = events.on_devtools_event) handler(event_id, parameters_json);
}

bool FakeWebViewState::InjectConsoleMessage(const std::string& text, const std::string& level) {
  // Unlike InjectDevToolsEvent, this also needs the browser to be created.
  if (!Live() || !created) return false;
  // The search runs from the newest entry, so after two subscriptions the later one's id is used.
  const auto it = std::find_if(subscriptions.rbegin(), subscriptions.rend(), [](const auto& s) {
    return s.event_name == "Console.messageAdded";
  });
  if (it == subscriptions.rend()) return false;
  // The level, text and current source go through json::Quote; line and column are always 1.
  const std::string json = "{\"message\":{\"source\":\"console-api\",\"level\":" + json::Quote(level) +
                           ",\"text\":" + json::Quote(text) + ",\"url\":" + json::Quote(source) +
                           ",\"line\":1,\"column\":1}}";
  InjectDevToolsEvent(it->event_id, json);
  return true;
}

void FakeWebViewState::CompleteDevToolsMethod(int execution_id, std::int32_t error_code,
                                              const std::string& result_json) {
  if (!Live()) return;
  // Only the first pending call with this id is marked. The handler fires even when no recorded
  // call matches, such as an unknown id or one already completed.
  for (auto& call : devtools_calls) {
    if (call.execution_id == execution_id && !call.completed) {
      call.completed = true;
      break;
    }
  }
  if (const auto handler = events.on_devtools_method_completed) handler(execution_id, error_code, result_json);
}

void FakeWebViewState::CompletePendingDevToolsMethods() {
  // The loop uses an index and reads size() on each pass, because a handler may push new calls
  // onto devtools_calls; those calls are then completed in the same loop. Live() is checked on
  // each pass so a handler that destroys the view stops the loop.
  for (std::size_t i = 0; i < devtools_calls.size() && Live(); ++i) {
    if (devtools_calls[i].completed) continue;
    devtools_calls[i].completed = true;
    // The id is read before the handler runs, because a push_back inside it may reallocate
    // devtools_calls.
    const int id = devtools_calls[i].execution_id;
    if (const auto handler = events.on_devtools_method_completed) handler(id, 0, "{}");
  }
}

bool FakeWebViewState::HasSubscription(const std::string& event_name) const {
  return std::any_of(subscriptions.begin(), subscriptions.end(),
                     [&](const auto& s) { return s.event_name == event_name; });
}

std::vector<std::string> FakeWebViewState::ScriptTexts() const {
  std::vector<std::string> out;
  for (const auto& s : scripts) out.push_back(s.script);
  return out;
}

bool FakeWebViewState::RanScript(const std::string& script) const {
  return std::any_of(scripts.begin(), scripts.end(), [&](const auto& s) { return s.script == script; });
}

// ---- loader

bool FakeWebViewLoader::Start(const platform::WebViewEnvironmentOptions& options) {
  // Start always succeeds and can be called again; each call is counted and the latest options
  // replace earlier ones. Initialization waits for a test driver.
  ++start_count_;
  log_.Add("WebViewLoader Start");
  started_ = true;
  options_ = options;
  return true;
}

void FakeWebViewLoader::CompleteInitialization() {
  initialized_ = true;
  // Only the error flag is cleared; message_ keeps the text from an earlier failure.
  error_ = false;
  log_.Add("WebViewLoader Initialized");
}

void FakeWebViewLoader::FailInitialization(const std::string& message) {
  // This also undoes an earlier CompleteInitialization, so CreateBrowser is refused again.
  initialized_ = false;
  error_ = true;
  message_ = message;
  log_.Add("WebViewLoader Error " + message);
}

// ---- FakeWebViews

FakeWebViews::FakeWebViews(OperationLog& log, FakeEventLoop& loop) : log_(log), loop_(loop), loader_(log) {}

std::unique_ptr<platform::WebView> FakeWebViews::CreateView(platform::HostId host, const std::string& name,
                                                            platform::WebViewEvents events) {
  // The violation is only recorded; the view is still created.
  if (!loop_.OnMainThread()) loop_.AddViolation("WebViews::CreateView called off the main thread");
  auto state = std::make_shared<FakeWebViewState>(*this, host, name, std::move(events));
  // views_ shares ownership of every record, so records outlive the view objects handed to the
  // program.
  views_.push_back(state);
  log_.Add("WebView " + name + " CreateView host " + std::to_string(host));
  return std::make_unique<FakeWebView>(*this, std::move(state));
}

// Searches newest first and skips destroyed records, so a name reused after a view is destroyed
// finds the new view.
FakeWebViewState* FakeWebViews::Find(const std::string& name) {
  for (auto it = views_.rbegin(); it != views_.rend(); ++it) {
    if ((*it)->name == name && !(*it)->destroyed) return it->get();
  }
  return nullptr;
}

FakeWebViewState* FakeWebViews::InHost(platform::HostId host) {
  for (auto it = views_.rbegin(); it != views_.rend(); ++it) {
    if ((*it)->host == host && !(*it)->destroyed) return it->get();
  }
  return nullptr;
}

}  // namespace nimbo::fake
