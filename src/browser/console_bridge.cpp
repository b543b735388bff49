/*
 * Decides which addresses count as the service's pages, and turns console messages from such pages
 * into commands. ParseOrigin reduces an address to scheme, host and port; IsServicePageScheme and
 * ServiceOrigins build on it, while IsViewNavigationScheme looks only at the scheme text.
 * ConsoleBridge runs a three-step handshake: OnAfterCreated enables the console, OnMethodCompleted
 * subscribes to its messages once that call finishes, and OnEvent hands each message to
 * HandleConsoleMessage, which checks the view's current page before forwarding.
 */
#include "browser/console_bridge.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "common/debug_log.h"
#include "platform/text.h"

namespace nimbo::browser {

namespace {

// Only http and https have a default port here; any other scheme without an explicit port gets 0.
int DefaultPort(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return 0;
}

// The scheme of an address (before its first ':'), lower-cased; empty when
// the text has none.
std::string SchemeOf(std::string_view url) {
  // A leading colon gives no scheme; "MAILTO:x" gives "mailto", and "a b:c" gives an empty string
  // because of the blank.
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::string();
  const std::string_view scheme = url.substr(0, colon);
  const bool valid = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  });
  return valid ? platform::AsciiLower(scheme) : std::string();
}

}  // namespace

bool IsServicePageScheme(std::string_view url, common::SettingsKind kind) {
  // A page has a host: "https:foo" or "https:///x" is nobody's page.
  const auto origin = ParseOrigin(url);
  if (!origin) return false;
  if (origin->scheme == "https") return true;
  return origin->scheme == "http" && kind == common::SettingsKind::Test;
}

// Only the scheme text is checked, with no host needed, so "about:blank" and "data:..." pass while
// text without a scheme is refused.
bool IsViewNavigationScheme(std::string_view url) {
  const std::string scheme = SchemeOf(url);
  return scheme == "http" || scheme == "https" || scheme == "about" || scheme == "data";
}

bool BrowserToolsAllowed(common::SettingsKind kind) { return kind == common::SettingsKind::Test; }

bool AllowViewNavigation(std::string_view view_label, std::string_view url) {
  if (IsViewNavigationScheme(url)) return true;
  common::WriteDebugLog(true, std::string(view_label) + " : navigation refused (only http, https, about and data): " +
                                  std::string(url));
  return false;
}

std::optional<Origin> ParseOrigin(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Origin origin;
  origin.scheme = platform::AsciiLower(url.substr(0, colon));
  if (!std::all_of(origin.scheme.begin(), origin.scheme.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
      })) {
    return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#\\"));
  // user information never counts as part of the host
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string_view host = rest;
  std::string_view port_text;
  // A bracketed host keeps its brackets and may be followed only by ':' and a port. "[::1]:8080"
  // gives host "[::1]" and port 8080; "[::1]x" or a missing ']' rejects the address.
  if (!rest.empty() && rest.front() == '[') {  // [v6 address]:port
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, close + 1);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else if (const auto p = rest.rfind(':'); p != std::string_view::npos) {
    host = rest.substr(0, p);
    port_text = rest.substr(p + 1);
  }
  if (host.empty()) return std::nullopt;
  origin.host = platform::AsciiLower(host);
  origin.port = DefaultPort(origin.scheme);
  // The port text must be entirely digits in 1..65535, so "80a", "0" or "70000" reject the whole
  // address. "host:" with nothing after the colon keeps the default port.
  if (!port_text.empty()) {
    int port = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port <= 0 || port > 65535) {
      return std::nullopt;
    }
    origin.port = port;
  }
  return origin;
}

void ServiceOrigins::Add(std::string_view url) {
  auto origin = ParseOrigin(url);
  if (!origin) return;
  if (std::find(origins_.begin(), origins_.end(), *origin) == origins_.end()) {
    origins_.push_back(std::move(*origin));
  }
}

ServiceOrigins ServiceOrigins::FromService(std::string_view ad_server_home, std::string_view portal_home,
                                           const json::Value* server_config, common::SettingsKind kind) {
  ServiceOrigins origins;
  // Each address passes the build's scheme rule first, so an http address adds nothing outside a
  // Test build.
  const auto add = [&](std::string_view url) {
    if (IsServicePageScheme(url, kind)) origins.Add(url);
  };
  add(ad_server_home);
  add(portal_home);
  if (server_config != nullptr) {
    if (const json::Value* info = server_config->Find("info"); info != nullptr && info->IsObject()) {
      for (const auto& [key, value] : info->Members()) {
        const std::string_view name = key;
        // Only string values under keys ending in "_url" or "_url_test" count. A missing or
        // non-object "info" adds nothing.
        const bool page_address = name.ends_with("_url") || name.ends_with("_url_test");
        if (page_address && value.IsString()) add(value.AsString());
      }
    }
  }
  return origins;
}

bool ServiceOrigins::Contains(std::string_view url) const {
  const auto origin = ParseOrigin(url);
  return origin && std::find(origins_.begin(), origins_.end(), *origin) != origins_.end();
}

ConsoleBridge::ConsoleBridge(std::string label, std::function<void(const std::string&)> process_command,
                             std::function<bool(std::string_view page_url)> is_service_page,
                             common::SettingsKind kind)
    : label_(std::move(label)),
      process_command_(std::move(process_command)),
      is_service_page_(std::move(is_service_page)),
      kind_(kind) {}

void ConsoleBridge::OnAfterCreated() {
  try {
    if (view_ == nullptr ||
        !view_->CallDevToolsProtocolMethod("Console.enable", "{}", kConsoleEnableExecutionId)) {
      common::WriteDebugLog(false, "TWVBrowser.CallDevToolsProtocolMethod error : Console");
    }
  } catch (const std::exception& e) {
    common::WriteDebugLog(false, [&] {
      return std::string("[WVBrowser1DevToolsProtocolEventReceived] - ") + e.what();
    });
  }
}

void ConsoleBridge::OnMethodCompleted(int execution_id, std::int32_t /*error_code*/,
                                      const std::string& /*result_json*/) {
  // Only the completion of Console.enable leads on, whatever its error code, so the subscription
  // is asked for after the enable call has finished.
  if (execution_id != kConsoleEnableExecutionId) return;
  try {
    common::WriteDebugLog(false, "Subscribing to the Console.messageAdded event...");
    if (view_ == nullptr ||
        !view_->SubscribeToDevToolsProtocolEvent("Console.messageAdded", kConsoleMessageEventId)) {
      common::WriteDebugLog(false, "TWVBrowser.SubscribeToDevToolsProtocolEvent error");
    }
  } catch (const std::exception& e) {
    common::WriteDebugLog(false, [&] {
      return std::string("[WVBrowser1DevToolsProtocolEventReceived] - ") + e.what();
    });
  }
}

void ConsoleBridge::OnEvent(int event_id, const std::string& parameters_json) {
  if (event_id != kConsoleMessageEventId) return;
  try {
    // Exceptions from parsing or from the command handler are caught and logged here, so they do
    // not leave the event handler.
    HandleConsoleMessage(parameters_json);
  } catch (const std::exception& e) {
    common::WriteDebugLog(false, [&] { return std::string("[process cmd] - ") + e.what(); });
  }
}

void ConsoleBridge::HandleConsoleMessage(const std::string& parameters_json) {
  const auto parameters = json::ParseLenient(parameters_json);
  // Parameters that do not form a JSON object are logged raw, and nothing runs.
  if (!parameters || !parameters->IsObject()) {
    common::WriteDebugLog(false, parameters_json);
    return;
  }
  const json::Value* message = parameters->Find("message");
  if (message == nullptr || !message->IsObject()) return;
  // The console text itself must be a JSON object, so an ordinary log line such as "hello" is
  // silently ignored.
  const auto command = json::ParseLenient(message->GetString("text"));
  if (!command || !command->IsObject()) return;

  // A command only counts from a page of the service itself.
  const std::string source = view_ != nullptr ? view_->Source() : std::string();
  // Only a Release build applies the https rule here; other kinds rely on the origin check alone.
  if (kind_ == common::SettingsKind::Release && !IsServicePageScheme(source, kind_)) {
    common::WriteDebugLog(true, "[process cmd] - command from a page that is not https dropped: " + source);
    return;
  }
  // The page checked is the view's Source at the moment the event is handled. An unset predicate
  // drops every command.
  if (!is_service_page_ || !is_service_page_(source)) {
    common::WriteDebugLog(true, "[process cmd] - command from a foreign page dropped: " + source);
    return;
  }
  // The command is forwarded re-serialized in compact form, not as the page wrote it.
  const std::string text = command->Compact();
  common::WriteDebugLog(true, label_ + " DevToolsProtocolEventReceived : " + text);
  if (process_command_) process_command_(text);
}

}  // namespace nimbo::browser
