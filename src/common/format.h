// Format: the program's printf-style text builder (the log lines and the
// configuration lines are written as format strings with their arguments).
#pragma once

#include <cstdio>
#include <string>

namespace nimbo::common {

template <typename... Args>
std::string Format(const char* format, Args... args) {
  const int size = std::snprintf(nullptr, 0, format, args...);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

}  // namespace nimbo::common
