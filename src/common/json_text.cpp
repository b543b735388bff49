#include "common/json_text.h"

#include <optional>

#include "common/json.h"

namespace nimbo::common {

// ---- JSON log text ----

std::string FormatJsonText(std::string_view json) {
  const std::optional<json::Value> parsed = json::ParseLenient(json);
  if (!parsed || !parsed->IsObject()) return {};
  return parsed->Indented();
}

}  // namespace nimbo::common
