#include "common/settings.h"

#include <optional>

#include "common/debug_log.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "settings_constants.h"

namespace nimbo::common {

namespace {

std::optional<std::string> MachineValue(const std::string& name) {
  platform::Registry* registry = platform::Sys().registry;
  if (registry == nullptr) return std::nullopt;
  platform::Registry::Key key = 0;
  if (registry->OpenKey(platform::RegRoot::LocalMachine, kMachineSettingsKey, platform::reg_access::kQueryValue,
                        key) != platform::win_error::kSuccess) {
    return std::nullopt;
  }
  const platform::ScopedRegKey open(*registry, key);
  platform::RegValue value;
  if (registry->QueryValue(key, name, value) != platform::win_error::kSuccess) return std::nullopt;
  // REG_EXPAND_SZ is refused too: expanding it would read the environment.
  if (value.type != platform::RegType::Sz) {
    WriteDebugLog(true, "Setting : HKEY_LOCAL_MACHINE\\" + std::string(kMachineSettingsKey) + "\\" + name +
                            " is not a REG_SZ value; the built-in setting stays");
    return std::nullopt;
  }
  return platform::RegSzText(value.data);
}

std::optional<std::string> EnvironmentValue(const std::string& name) {
  platform::Environment* environment = platform::Sys().environment;
  if (environment == nullptr) return std::nullopt;
  return environment->GetVariable(name);
}

}  // namespace

SettingsKind BuildSettingsKind() {
  return settings_constants::kReleaseBuild ? SettingsKind::Release : SettingsKind::Test;
}

std::string_view SettingsKindText(SettingsKind kind) {
  return kind == SettingsKind::Release
             ? "settings: release build (built-in settings; overrides only from HKEY_LOCAL_MACHINE\\SOFTWARE\\Nimbo, "
               "the environment and HKEY_CURRENT_USER are ignored)"
             : "settings: test build (NIMBO_* environment variables override the built-in settings)";
}

std::string Setting(const std::string& name, std::string_view fallback, bool empty_is_unset, SettingsKind kind) {
  const std::optional<std::string> value =
      kind == SettingsKind::Release ? MachineValue(name) : EnvironmentValue(name);
  if (!value || (empty_is_unset && value->empty())) return std::string(fallback);
  return *value;
}

std::string AdServerHome(SettingsKind kind) {
  return Setting("NIMBO_AD_SERVER_HOME", settings_constants::kAdServerHome, true, kind);
}

std::string PortalHome(SettingsKind kind) {
  return Setting("NIMBO_PORTAL_HOME", settings_constants::kPortalHome, true, kind);
}

std::string IpLookupUrl(SettingsKind kind) {
  return Setting("NIMBO_IP_LOOKUP_URL", settings_constants::kIpLookupUrl, true, kind);
}

// The default is a documentation address (RFC 5737), so a local run is not in
// test mode unless the setting asks for it.
std::string TestNetworkIP(SettingsKind kind) {
  return Setting("NIMBO_TEST_NETWORK_IP", settings_constants::kTestNetworkIP, true, kind);
}

std::string UpdateServerURL(SettingsKind kind) {
  return Setting("NIMBO_UPDATE_SERVER_URL", settings_constants::kUpdateServerURL, true, kind);
}

std::string UpdateUser(SettingsKind kind) { return Setting("NIMBO_UPDATE_USER", "", false, kind); }

std::string UpdatePassword(SettingsKind kind) { return Setting("NIMBO_UPDATE_PASSWORD", "", false, kind); }

}  // namespace nimbo::common
