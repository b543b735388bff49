// JSON texts rendered for the debug log.
#pragma once

#include <string>
#include <string_view>

namespace nimbo::common {

// ---- JSON log text ----

// Indented rendering of a JSON object text; empty when the text is not an object.
std::string FormatJsonText(std::string_view json);

}  // namespace nimbo::common
