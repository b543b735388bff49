// Lookups of the command and view tables, and the small texts built from them.
#include <cctype>
#include <cmath>
#include <limits>

#include "platform/text.h"
#include "shell/command_protocol.h"
#include "shell/views.h"

namespace nimbo::shell {

int FindCommand(std::string_view name) {
  for (std::size_t i = 0; i < kCommandTable.size(); ++i) {
    if (kCommandTable[i] == name) return static_cast<int>(i);
  }
  return -1;
}

std::string SelectCategoryScript(std::string_view category) {
  return std::string(kSelectCatagoryFunction) + "(\"" + std::string(category) + "\")";
}

std::optional<ViewGroup> FindViewGroup(std::string_view type) {
  const std::string lower = platform::AsciiLower(type);
  for (const ViewType& entry : kViewTypeTable) {
    if (entry.name == lower) return entry.group;
  }
  return std::nullopt;
}

int ScaledLength(int screen_length, int scale) {
  const double length =
      std::trunc(static_cast<double>(screen_length) * (static_cast<double>(scale) / 100.0));
  // A server answer with an absurd scale must not overflow the conversion.
  if (length >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (length <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(length);
}

}  // namespace nimbo::shell
