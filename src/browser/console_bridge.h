// The console bridge: pages send commands by writing the JSON text of a
// command object to their browser console; the host reads the console through
// the DevTools protocol ("Console.enable", then the "Console.messageAdded"
// event) and hands every JSON object it finds to the main window.
//
// A console message becomes a command only while the view shows a page of the
// service itself (one of its own origins): a page from anywhere else, reached
// through a link or a redirect, must not drive the launcher. A release build
// takes commands from https pages only: over plain HTTP whoever answers in the
// service's place writes the page, and with it the commands.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/settings.h"
#include "platform/webview.h"

namespace nimbo::browser {

// scheme://host:port of an address, lower-cased, with the default port of
// http (80) and https (443) filled in. Nothing for addresses without a host.
struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;
  friend bool operator==(const Origin&, const Origin&) = default;
};
std::optional<Origin> ParseOrigin(std::string_view url);

// The schemes a page of the service may have, as a view's page (a card's
// homepage, a page address of the server configuration) and as the sender of
// commands: http and https in a test build (the reference service is plain
// HTTP), https only in a release build. Anything else (file:, javascript:, a
// scheme another program handles) is never the service's page.
bool IsServicePageScheme(std::string_view url, common::SettingsKind kind);

// Whether a view may go to an address at all (its NavigationStarting): the
// web's own schemes and the browser's inline documents: http, https, about
// and data. Another scheme (file:, a protocol handed to another program:
// mailto:, ms-settings:, a game's own ...) would reach past the page with the
// rights of the elevated program, so the view cancels it.
bool IsViewNavigationScheme(std::string_view url);

// The browser's own tools (DevTools window, context menu, accelerator keys,
// downloads; platform::WebView::SetBrowserToolsEnabled) stay on in a test build
// only. TestMode does not keep them: it follows the network the program runs
// on, not who sits at the screen of the elevated program.
bool BrowserToolsAllowed(common::SettingsKind kind);

// IsViewNavigationScheme with the debug line of a refused navigation
// ("<view> : navigation refused (only http, https, about and data): <url>").
bool AllowViewNavigation(std::string_view view_label, std::string_view url);

// The origins whose pages may send commands.
class ServiceOrigins {
 public:
  ServiceOrigins() = default;
  // Adds the origin of an address; addresses without one are ignored.
  void Add(std::string_view url);
  // The service's own origins: the ad-page server, the portal and every page
  // address ("..._url" / "..._url_test") of the server configuration's "info"
  // that has a service page scheme for this kind of build (IsServicePageScheme):
  // the configuration's answer names no origin of another scheme.
  static ServiceOrigins FromService(std::string_view ad_server_home, std::string_view portal_home,
                                    const json::Value* server_config,
                                    common::SettingsKind kind = common::BuildSettingsKind());
  bool Contains(std::string_view url) const;
  bool Empty() const { return origins_.empty(); }

 private:
  std::vector<Origin> origins_;
};

// Execution id of "Console.enable" and event id of "Console.messageAdded".
inline constexpr int kConsoleEnableExecutionId = 1;
inline constexpr int kConsoleMessageEventId = 2;

class ConsoleBridge {
 public:
  // label: the view's name in the command debug line ("Nimbo" for the title
  // view, the frame's browser type for a card). process_command receives the
  // compact JSON text of each command; is_service_page decides whether the
  // view's current page may send commands; kind: the kind of build whose
  // scheme rule applies (IsServicePageScheme).
  ConsoleBridge(std::string label, std::function<void(const std::string&)> process_command,
                std::function<bool(std::string_view page_url)> is_service_page,
                common::SettingsKind kind = common::BuildSettingsKind());

  void SetLabel(std::string label) { label_ = std::move(label); }
  const std::string& Label() const { return label_; }

  // The view whose console is read; must outlive the bridge or be detached.
  void Attach(platform::WebView* view) { view_ = view; }

  // Wire these into the view's events.
  // After created: "Console.enable" with "{}" and execution id 1.
  void OnAfterCreated();
  // Method completed: execution id 1 (any error code) subscribes to
  // "Console.messageAdded" with event id 2.
  void OnMethodCompleted(int execution_id, std::int32_t error_code, const std::string& result_json);
  // Event received: event id 2 carries a console message; its text, when it
  // is a JSON object and the page is one of the service's, is a command.
  void OnEvent(int event_id, const std::string& parameters_json);

 private:
  void HandleConsoleMessage(const std::string& parameters_json);

  std::string label_;
  std::function<void(const std::string&)> process_command_;
  std::function<bool(std::string_view)> is_service_page_;
  common::SettingsKind kind_;
  platform::WebView* view_ = nullptr;
};

}  // namespace nimbo::browser
