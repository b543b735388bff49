#include "common/settings.h"

#include "platform/platform.h"

namespace nimbo::common {

namespace {
constexpr std::string_view kReferenceService = "http://127.0.0.1:18080";
}  // namespace

std::string Setting(const std::string& name, std::string_view fallback, bool empty_is_unset) {
  platform::Environment* environment = platform::Sys().environment;
  if (environment == nullptr) return std::string(fallback);
  const std::optional<std::string> value = environment->GetVariable(name);
  if (!value || (empty_is_unset && value->empty())) return std::string(fallback);
  return *value;
}

std::string AdServerHome() { return Setting("NIMBO_AD_SERVER_HOME", kReferenceService); }

std::string PortalHome() { return Setting("NIMBO_PORTAL_HOME", kReferenceService); }

std::string IpLookupUrl() { return Setting("NIMBO_IP_LOOKUP_URL", "http://127.0.0.1:18080/json"); }

// A documentation address (RFC 5737), so a local run is not in test mode
// unless the setting asks for it.
std::string TestNetworkIP() { return Setting("NIMBO_TEST_NETWORK_IP", "203.0.113.7"); }

std::string UpdateServerURL() { return Setting("NIMBO_UPDATE_SERVER_URL", "ftp://127.0.0.1:18021/"); }

std::string UpdateUser() { return Setting("NIMBO_UPDATE_USER", "", false); }

std::string UpdatePassword() { return Setting("NIMBO_UPDATE_PASSWORD", "", false); }

}  // namespace nimbo::common
