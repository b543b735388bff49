// The strict JSON parse for tests: the program itself reads JSON only
// leniently, the tests check with this that what it writes is standard JSON.
#pragma once

#include <optional>
#include <string_view>

#include "common/json.h"

namespace nimbo::json {

// Standard JSON only, the whole text; nothing when it is not.
inline std::optional<Value> ParseStrict(std::string_view text) { return Parse(text, Syntax::Strict); }

}  // namespace nimbo::json
