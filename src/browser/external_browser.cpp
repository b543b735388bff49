/*
 * Turns an address into one percent-encoded argument for the external browser and starts that
 * browser. ExternalBrowserArgument validates and encodes the address; OpenInExternalBrowser logs a
 * refusal or hands the text to the shell.
 */
#include "browser/external_browser.h"

#include "browser/console_bridge.h"
#include "common/debug_log.h"
#include "platform/platform.h"

namespace nimbo::browser {

namespace {

// Characters kept as they are in the argument: the URL's own
// reserved and unreserved characters. Everything else is percent-encoded.
bool KeepInArgument(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case ':': case '/': case '?': case '#': case '[':
    case ']': case '@': case '!': case '$': case '&': case '\'': case '(': case ')': case '*':
    // '%' is kept too, so escapes already in the address pass through unchanged rather than being
    // encoded twice.
    case '+': case ',': case ';': case '=': case '%':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> ExternalBrowserArgument(std::string_view url) {
  const auto origin = ParseOrigin(url);
  // ParseOrigin needs "://" and a host, so "http:x" or "javascript:..." yield nothing.
  if (!origin || (origin->scheme != "http" && origin->scheme != "https")) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string argument;
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (KeepInArgument(c)) {
      argument.push_back(ch);
    } else {
      argument.push_back('%');
      // Any other byte becomes '%' plus two upper-case hex digits. A blank (0x20) gives "%20", a
      // quote (0x22) gives "%22", and byte 0xC3 gives "%C3".
      argument.push_back(kHex[c >> 4]);
      argument.push_back(kHex[c & 0x0F]);
    }
  }
  return argument;
}

bool OpenInExternalBrowser(std::string_view url) {
  const auto argument = ExternalBrowserArgument(url);
  if (!argument) {
    common::WriteDebugLog(true, "OpenInExternalBrowser : not an http or https address, dropped: " +
                                    std::string(url));
    return false;
  }
  platform::Sys().shell->OpenExternalBrowser(*argument);
  return true;
}

}  // namespace nimbo::browser
