// Reads of the server configuration's "info" object, as the shell needs them.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace nimbo::shell {

// ServerConfig's "info" object; throws std::runtime_error when there is no
// configuration or it has no "info" object.
const json::Value& ServerInfo();
// "scale" of "info" (integer; absent reads as 0).
int ServerScale();
// A string member of "info" ("" when absent).
std::string ServerInfoString(std::string_view key);

}  // namespace nimbo::shell
