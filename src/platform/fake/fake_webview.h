// Fake web views and the fake WebView2 loader.
//
// A view records everything the program asks of it; nothing happens by
// itself: the test fires each event with a driver on the view's record
// (FakeWebViewState), which calls the program's handler synchronously on the
// calling (main) thread. To make an event arrive later, inside a
// message-pumping wait or a modal dialog, schedule the driver on the loop:
//   fake.loop.After(700, [&] { view->InjectConsoleMessage("{\"command\":\"ott\"}"); });
//
// Rules the fake keeps, as the runtime does:
//  - CreateBrowser fails (false) until the loader is initialised;
//  - ExecuteScript, Navigate and the DevTools calls fail (false) until the
//    browser is created (CompleteCreation);
//  - a DevTools event arrives only for an event subscribed to, with the id
//    given at subscription;
//  - Navigate makes Source() the new address at once (the page "loads"
//    when the test calls CompleteNavigation).
// Records survive the view object (destroyed = true), and drivers on a
// destroyed view do nothing.
//
// Operation log lines: "WebView <name> CreateBrowser <url>",
// "WebView <name> Navigate <url>", "WebView <name> ExecuteScript <script>",
// "WebView <name> DevTools <method> <params> #<id>",
// "WebView <name> Subscribe <event> #<id>", "WebView <name> ZoomControl on|off",
// "WebView <name> BrowserTools on|off", "WebView <name> NavigationCancelled <url>",
// "WebView <name> NotifyParentWindowPositionChanged", a refused call ends with
// " FAILED"; "WebViewLoader Start", "WebViewLoader Initialized",
// "WebViewLoader Error <message>".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_event_loop.h"
#include "platform/fake/operation_log.h"
#include "platform/webview.h"

namespace nimbo::fake {

class FakeWebViews;

struct DevToolsCall {
  std::string method;
  std::string parameters_json;
  int execution_id = 0;
  bool completed = false;  // a completion was delivered for it
};

struct DevToolsSubscription {
  std::string event_name;
  int event_id = 0;
};

struct ScriptCall {
  std::string script;
  int execution_id = 0;
};

// The record of one view plus its test drivers.
class FakeWebViewState {
 public:
  FakeWebViewState(FakeWebViews& owner, platform::HostId host, std::string name,
                   platform::WebViewEvents events);

  // --- what the program did --------------------------------------------------
  platform::HostId host = 0;
  std::string name;
  bool destroyed = false;
  bool create_requested = false;    // CreateBrowser was accepted
  bool created = false;             // CompleteCreation ran
  std::string default_url;          // given to CreateBrowser
  std::string source;               // Source()
  std::string title;                // DocumentTitle()
  bool full_screen = false;         // ContainsFullScreenElement()
  std::optional<bool> zoom_control_enabled;  // last SetZoomControlEnabled
  std::optional<bool> browser_tools_enabled;  // last SetBrowserToolsEnabled
  std::vector<std::string> cancelled_navigations;  // refused by allow_navigation, in order
  std::vector<std::string> navigations;      // Navigate calls, in order
  std::vector<ScriptCall> scripts;           // ExecuteScript calls that were accepted
  std::vector<DevToolsCall> devtools_calls;  // accepted method calls
  std::vector<DevToolsSubscription> subscriptions;
  int parent_position_notifications = 0;
  int host_size_updates = 0;
  int host_focus_count = 0;

  // --- failure switches (set before the call) ------------------------------
  bool fail_create_browser = false;   // CreateBrowser returns false
  bool fail_devtools_calls = false;   // CallDevToolsProtocolMethod returns false
  bool fail_subscriptions = false;    // SubscribeToDevToolsProtocolEvent returns false
  bool fail_scripts = false;          // ExecuteScript returns false

  // --- test drivers (main thread) --------------------------------------------
  // The runtime has created the browser: created = true, source = default
  // address, on_created fires.
  void CompleteCreation();
  // The runtime could not create the browser: on_initialization_error fires.
  void FailInitialization(const std::string& message);
  // A navigation starts; url empty: the current source. When allow_navigation
  // refuses it, it is cancelled (source unchanged, recorded in
  // cancelled_navigations, false returned); otherwise source becomes url and
  // on_navigation_starting fires.
  bool StartNavigation(const std::string& url = {});
  // The current navigation ends (on_navigation_completed).
  void CompleteNavigation(bool success = true);
  // The page's title changes (on_document_title_changed).
  void ChangeTitle(const std::string& new_title);
  // The page asks for a new window; returns what the handler set as handled.
  bool RequestNewWindow(const std::string& url);
  // An element enters or leaves full screen (on_contains_full_screen_element_changed).
  void SetFullScreenElement(bool full);
  // A DevTools event with the given id and parameter JSON.
  void InjectDevToolsEvent(int event_id, const std::string& parameters_json);
  // The page writes a console message: a "Console.messageAdded" event
  // {"message":{"source":"console-api","level":<level>,"text":<text>,...}}
  // delivered with the subscription's id. False (nothing delivered) when the
  // program has not subscribed to "Console.messageAdded".
  bool InjectConsoleMessage(const std::string& text, const std::string& level = "log");
  // A DevTools method call completes (on_devtools_method_completed).
  void CompleteDevToolsMethod(int execution_id, std::int32_t error_code = 0,
                              const std::string& result_json = "{}");
  // Completes every accepted call not completed yet, in order, with S_OK "{}".
  // Calls made by the handlers meanwhile are completed too.
  void CompletePendingDevToolsMethods();

  // --- helpers ---------------------------------------------------------------
  bool HasSubscription(const std::string& event_name) const;
  std::vector<std::string> ScriptTexts() const;
  bool RanScript(const std::string& script) const;  // exact text

  platform::WebViewEvents events;

 private:
  bool Live() const { return !destroyed; }
  FakeWebViews& owner_;
};

class FakeWebViewLoader : public platform::WebViewLoader {
 public:
  FakeWebViewLoader(OperationLog& log) : log_(log) {}
  bool Start(const platform::WebViewEnvironmentOptions& options) override;
  bool Initialized() const override { return initialized_; }
  bool InitializationError() const override { return error_; }
  std::string ErrorMessage() const override { return message_; }

  // --- test drivers ---------------------------------------------------------
  // The runtime is ready (Initialized() true).
  void CompleteInitialization();
  // The runtime could not start (InitializationError() true, ErrorMessage()).
  void FailInitialization(const std::string& message);

  // --- inspection -------------------------------------------------------------
  bool Started() const { return started_; }
  int StartCount() const { return start_count_; }
  const std::optional<platform::WebViewEnvironmentOptions>& Options() const { return options_; }

 private:
  OperationLog& log_;
  bool started_ = false;
  int start_count_ = 0;
  bool initialized_ = false;
  bool error_ = false;
  std::string message_;
  std::optional<platform::WebViewEnvironmentOptions> options_;
};

class FakeWebViews : public platform::WebViews {
 public:
  FakeWebViews(OperationLog& log, FakeEventLoop& loop);
  std::unique_ptr<platform::WebView> CreateView(platform::HostId host, const std::string& name,
                                                platform::WebViewEvents events) override;
  platform::WebViewLoader& Loader() override { return loader_; }

  FakeWebViewLoader& FakeLoader() { return loader_; }
  // Every view ever created, in order.
  const std::vector<std::shared_ptr<FakeWebViewState>>& Views() const { return views_; }
  // The newest live view with this name / in this host window; null if none.
  FakeWebViewState* Find(const std::string& name);
  FakeWebViewState* InHost(platform::HostId host);

  OperationLog& Log() { return log_; }
  FakeEventLoop& Loop() { return loop_; }

 private:
  OperationLog& log_;
  FakeEventLoop& loop_;
  FakeWebViewLoader loader_;
  std::vector<std::shared_ptr<FakeWebViewState>> views_;
};

}  // namespace nimbo::fake
