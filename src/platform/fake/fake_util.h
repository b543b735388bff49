// Small text helpers shared by the fake backend.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/path_utf8.h"
#include "platform/text.h"

namespace nimbo::fake {

// A path argument of a test driver. Text is UTF-8, as all program text is
// (path(std::string) would read it in the ANSI code page on Windows and spoil
// a Korean name); a path is taken as it is.
class PathArg {
 public:
  PathArg(const char* utf8) : path_(platform::PathFromUtf8(utf8)) {}                 // NOLINT: implicit on purpose
  PathArg(const std::string& utf8) : path_(platform::PathFromUtf8(utf8)) {}          // NOLINT
  PathArg(std::string_view utf8) : path_(platform::PathFromUtf8(utf8)) {}            // NOLINT
  PathArg(const std::filesystem::path& path) : path_(path) {}                        // NOLINT
  PathArg(std::filesystem::path&& path) : path_(std::move(path)) {}                  // NOLINT
  const std::filesystem::path& path() const { return path_; }
  operator const std::filesystem::path&() const { return path_; }                   // NOLINT

 private:
  std::filesystem::path path_;
};

// The path as UTF-8 text with "/" between its names on every system (a "\"
// stays as it is on Linux, where it is no separator).
inline std::string GenericUtf8(const std::filesystem::path& path) {
  using Native = std::filesystem::path::string_type;
  return platform::PathToUtf8(std::filesystem::path(path.generic_string<Native::value_type>()));
}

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
