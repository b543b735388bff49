// Small text helpers shared by the fake backend.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace nimbo::fake {

// "0x80004005" (eight hex digits) for an HRESULT.
inline std::string HresultText(std::int32_t hr) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<std::uint32_t>(hr));
  return buffer;
}

// The file name part of a program given as "regedit.exe" or a full path
// ("C:\Windows\regedit.exe" or "/usr/bin/x"), lower-cased.
inline std::string ProgramKey(std::string_view file) {
  const std::size_t cut = file.find_last_of("/\\");
  if (cut != std::string_view::npos) file.remove_prefix(cut + 1);
  return platform::AsciiLower(file);
}

}  // namespace nimbo::fake
