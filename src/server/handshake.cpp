#include "server/handshake.h"

#include <exception>
#include <stdexcept>

#include "common/browser_runtime.h"
#include "common/debug_log.h"
#include "common/settings.h"
#include "common/shared_state.h"
#include "common/system_identity.h"
#include "platform/platform.h"
#include "server/update.h"

namespace nimbo::server {

namespace {

constexpr std::uint32_t kReadTimeoutMs = 1000;
constexpr const char* kUserAgent = "Mozilla/4.0";

// Keeps a query value from changing the query's structure; ordinary values
// (digits, letters, dots, colons, hyphens) pass unchanged.
std::string QueryValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    const bool structural = c == '&' || c == '#' || c == '=' || c == '?' || c == '+' || c == '%';
    if (structural || c <= 0x20 || c >= 0x7F) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// A server text for one log line: at most 64 characters, no line ends.
std::string LogText(std::string_view text) {
  std::string out(text.substr(0, 64));
  for (char& ch : out) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
  }
  return out;
}

}  // namespace

std::string ConfigAddress(std::string_view ad_server_home, std::string_view app_type) {
  return std::string(ad_server_home) + "/inst/mivex_ott.html?apptype=" + std::string(app_type);
}

std::string TitlePageAddress(std::string_view ad_server_home) {
  return std::string(ad_server_home) + "/sound_booster/navi.html";
}

std::string InstallationQuery() {
  const common::SharedState& s = common::State();
  return "?br_type=" + QueryValue(s.BrowserKind) + "&apptype=" + QueryValue(s.AppType) +
         "&mac=" + QueryValue(s.MacAddress) + "&ip=" + QueryValue(s.PublicIP) +
         "&chrome_ver=143&chrime_ver_new=143&edge_ver=" + QueryValue(s.EdgeVersion) +
         "&webview2_ver=" + QueryValue(s.WebViewVersion) + "&app_ver=" + QueryValue(s.AppVersion) +
         "&encrypt=true";
}

bool QueryServer(const std::string& url, ServerHost& host) {
  platform::HttpRequest request;
  request.url = url;
  request.user_agent = kUserAgent;
  request.read_timeout_ms = kReadTimeoutMs;
  request.follow_redirects = false;
  const platform::HttpResponse response = platform::Sys().http->Get(request);
  if (response.error != platform::HttpError::None) {
    common::WriteDebugLog(false, [&] { return "Check_ServerAlive : " + response.error_text; });
    return false;
  }
  // The client treats every status outside 2xx, redirects included, as an error.
  if (response.status < 200 || response.status > 299) {
    common::WriteDebugLog(false, [&] { return "Check_ServerAlive : HTTP/1.1 " + std::to_string(response.status); });
    return false;
  }
  if (response.body.empty()) return false;
  return ApplyServerAnswer(response.body, 0, 0, "", host);
}

bool ApplyServerAnswer(const std::string& response_body, int ResponseCode, int /*ConnCnt*/,
                        const std::string& /*Url_*/, ServerHost& host) {
  common::SharedState& state = common::State();
  try {
    auto parsed = json::ParseLenient(response_body);
    if (!parsed) throw std::runtime_error("the answer is not JSON");
    state.ServerConfig = std::move(*parsed);
    if (!state.ServerConfig->IsObject()) {
      common::WriteDebugLog(false, [&] { return "OnSeverDetect False: " + std::to_string(ResponseCode); });
      return false;
    }
    const json::Value* info = state.ServerConfig->Find("info");
    if (info == nullptr || !info->IsObject()) throw std::runtime_error("\"info\" is missing or not an object");

    if (host.TestMode()) host.MainWindow().CategoryPanel().SetVisible(true);

    const std::string ver = info->GetString("ver");
    if (ver != state.AppVersion) {
      // Only a newer version is installed: whoever answers this plain-HTTP
      // request could otherwise take the program back to an older, once
      // signed release.
      // A copy in a folder a user can write is not updated; it shows the
      // portal as it is (SelfUpdateAllowed logs why).
      if (IsNewerVersion(ver, state.AppVersion)) {
        if (SelfUpdateAllowed()) {
          RunUpdateWithStatus(host, ver);
          return false;
        }
      } else {
        common::WriteDebugLog(true, "SeverDetect : the server announces version \"" + LogText(ver) +
                                        "\", not newer than the running " + state.AppVersion +
                                        "; no update, the program runs on");
      }
    }

    if (!host.StartBrowserRuntime()) return false;
    // The bootstrap may have run nested work; read "info" again from the kept config.
    info = state.ServerConfig->Find("info");
    if (info == nullptr) throw std::runtime_error("the configuration went away");

    if (state.PublicIP.empty()) state.PublicIP = common::GetPublicIP();
    const std::string query = InstallationQuery();
    state.NimboUrl = (host.TestMode() ? info->GetString("nimbo_url_test") : info->GetString("nimbo_url")) + query;
    if (host.TestMode()) common::WriteDebugLog(true, "home url : " + state.NimboUrl);
    host.ClearTitleLoaded();
    host.MainWindow().TitleHost().SetHeight(static_cast<int>(info->GetInteger("top_height")));
    host.NavigateTitleView(TitlePageAddress(common::AdServerHome()));
    host.ShowView("nimbo_init", static_cast<int>(info->GetInteger("scale")));
    return true;
  } catch (const std::exception& e) {
    common::WriteDebugLog(false, [&] { return std::string("SeverDetect : ") + e.what(); });
    return false;
  }
}

}  // namespace nimbo::server
