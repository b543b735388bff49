// Addresses and credentials of the service. Each is a build-time default that
// an environment variable overrides at run time (read through the platform's
// Environment, so tests set them on the fake). The defaults point at the
// bundled reference service on 127.0.0.1:18080; no credential is compiled in.
//
// | Setting                  | Accessor          | Default                      | Meaning                                           |
// |--------------------------|-------------------|------------------------------|---------------------------------------------------|
// | NIMBO_AD_SERVER_HOME     | AdServerHome()    | http://127.0.0.1:18080       | root of the operator's ad-page / config server    |
// | NIMBO_PORTAL_HOME        | PortalHome()      | http://127.0.0.1:18080       | root of the portal web site                       |
// | NIMBO_IP_LOOKUP_URL      | IpLookupUrl()     | http://127.0.0.1:18080/json  | public-address lookup, answers {"ip": "..."}      |
// | NIMBO_TEST_NETWORK_IP    | TestNetworkIP()   | 203.0.113.7                  | operator's test-network address (sets TestMode)   |
// | NIMBO_UPDATE_SERVER_URL  | UpdateServerURL() | ftp://127.0.0.1:18021/       | base address of the update file server            |
// | NIMBO_UPDATE_USER        | UpdateUser()      | (empty)                      | update server user name                           |
// | NIMBO_UPDATE_PASSWORD    | UpdatePassword()  | (empty)                      | update server password                            |
//
// An address variable that is set but empty falls back to its default; the
// credentials are taken as they are (empty means anonymous).
#pragma once

#include <string>
#include <string_view>

namespace nimbo::common {

std::string AdServerHome();
std::string PortalHome();
std::string IpLookupUrl();
std::string TestNetworkIP();
std::string UpdateServerURL();
std::string UpdateUser();
std::string UpdatePassword();

// The variable's value, or `fallback` when it is unset (or set but empty and
// `empty_is_unset`), or when no environment is available.
std::string Setting(const std::string& name, std::string_view fallback, bool empty_is_unset = true);

}  // namespace nimbo::common
