// Reads of the server configuration's "info" object.
#include "shell/server_info.h"

#include <optional>
#include <stdexcept>

#include "common/shared_state.h"

namespace nimbo::shell {

// Throws rather than returning an empty value, so a caller either gets a real "info" object or
// unwinds. The reference points into the shared ServerConfig and lasts only until that optional is
// reset or replaced.
const json::Value& ServerInfo() {
  const std::optional<json::Value>& config = common::State().ServerConfig;
  if (!config) throw std::runtime_error("ServerConfig : no configuration");
  const json::Value* info = config->Find("info");
  if (info == nullptr || !info->IsObject()) throw std::runtime_error("ServerConfig : no info object");
  return *info;
}

// Throws as ServerInfo does when "info" is missing; the integer read is narrowed to int here.
int ServerScale() { return static_cast<int>(ServerInfo().GetInteger("scale")); }

std::string ServerInfoString(std::string_view key) { return ServerInfo().GetString(key); }

}  // namespace nimbo::shell
