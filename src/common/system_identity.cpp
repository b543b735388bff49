/*
 * Answers questions about the machine through the platform layer. It checks for a 64-bit system
 * and the OS version, and formats the first adapter that has an address as colon-separated hex. It
 * also fetches the public address from a lookup service, parses the JSON answer leniently and
 * keeps the result in the shared state.
 */
#include "common/system_identity.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "common/debug_log.h"
#include "common/json.h"
#include "common/settings.h"
#include "common/shared_state.h"
#include "platform/platform.h"

namespace nimbo::common {

// ---- System identity ----

bool IsWin64() { return platform::Sys().system->IsWin64(); }

bool IsWindows8OrLater() {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  platform::Sys().system->GetOsVersion(major, minor);
  // Compares the pair as a version: 6.1 gives false, while 6.2 and 10.0 give true.
  return major > 6 || (major == 6 && minor >= 2);
}

std::string GetMacAddress() {
  std::vector<platform::NetworkAdapter> adapters;
  if (!platform::Sys().system->GetAdapters(adapters) || adapters.empty()) return {};
  // Stops at the first adapter with an address, or at the last adapter; when every address is
  // empty the loop ends there and the result is empty.
  std::size_t current = 0;
  while (adapters[current].address.empty() && current + 1 < adapters.size()) ++current;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t byte : adapters[current].address) {
    if (!text.empty()) text.push_back(':');
    // Each byte becomes two digits, high nibble first: byte 0x1A gives "1A".
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0xF]);
  }
  return text;
}

std::string GetPublicIP() {
  std::string body;
  try {
    platform::HttpRequest request;
    request.url = IpLookupUrl();
    request.connect_timeout_ms = 3000;
    const platform::HttpResponse response = platform::Sys().http->Get(request);
    if (response.error == platform::HttpError::None && response.status >= 200 && response.status < 300) {
      body = response.body;
    }
  } catch (const std::exception&) {
    body.clear();  // no network, time-out, error status: no address
  }
  if (body.empty()) return {};
  WriteDebugLog(false, body);
  const std::optional<json::Value> parsed = json::ParseLenient(body);
  const std::string ip = parsed ? parsed->GetString("ip") : std::string();
  if (ip.empty()) return {};
  State().PublicIP = ip;
  return ip;
}

}  // namespace nimbo::common
