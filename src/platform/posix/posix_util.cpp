/*
 * Helpers for the posix backend: errno-to-Error mapping, the two escaping layers of freedesktop
 * desktop entries, an execvp-style program search, and the home-folder lookup.
 * QuoteDesktopExecArgument builds on EscapeDesktopValue, applying Exec quoting first and value
 * escaping second. FindProgram and HomeFolder take the environment value as a parameter instead of
 * reading it, so the caller decides where it comes from.
 */
#include "platform/posix/posix_util.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/types.h"

namespace nimbo::posix {

platform::Error ErrorFromErrno(int error) {
  using platform::Error;
  // EBUSY and ENOTEMPTY are grouped with access denied. Any errno not listed becomes kFailed.
  switch (error) {
    case 0:
      return Error::kOk;
    case ENOENT:
    case ENOTDIR:
      return Error::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case ENOTEMPTY:
      return Error::kAccessDenied;
    case EEXIST:
      return Error::kAlreadyExists;
    case EINVAL:
    case ENAMETOOLONG:
      return Error::kInvalidArgument;
    case ETIMEDOUT:
      return Error::kTimeout;
    default:
      return Error::kFailed;
  }
}

std::string QuoteDesktopExecArgument(std::string_view argument) {
  // Characters that the Exec rules reserve; an argument holding any of them
  // (or nothing at all) goes inside double quotes.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument is quoted as "" so that it survives as one empty argument instead of
  // vanishing.
  bool needs_quotes = argument.empty();
  for (const char c : argument) {
    if (kReserved.find(c) != std::string_view::npos) needs_quotes = true;
  }
  // For the argument a b"c this builds "a b\"c", and the final escape turns it into "a b\\"c".
  std::string exec;
  if (needs_quotes) exec.push_back('"');
  for (const char c : argument) {
    // All four of these characters are reserved, so any of them forces quoting; a backslash is
    // therefore only ever added inside quotes.
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) exec.push_back('\\');
    // The % sign is doubled whether or not the argument is quoted, so 50% becomes 50%%.
    if (c == '%') {
      exec += "%%";  // a lone % starts a field code
      continue;
    }
    exec.push_back(c);
  }
  if (needs_quotes) exec.push_back('"');
  // The value-string escapes apply first when the file is read, so escape the
  // result once more for them.
  return EscapeDesktopValue(exec);
}

std::string EscapeDesktopValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // Only these four characters are escaped. Every other byte, non-ASCII included, passes through
  // unchanged.
  for (const char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

namespace {

bool IsExecutableFile(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows symlinks, so a link to an executable regular file counts. access checks execute
  // permission for the real user ID.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> FindProgram(std::string_view name,
                                                 const std::optional<std::string>& path_variable) {
  if (name.empty()) return std::nullopt;
  // A name such as ./run or /usr/bin/env is checked as given, with no PATH search.
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path path(name);
    if (IsExecutableFile(path)) return path;
    return std::nullopt;
  }
  // An unset PATH falls back to this fixed list. A PATH that is set but empty yields one empty
  // entry, and so finds nothing.
  const std::string search = path_variable.value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  // The <= lets a trailing empty entry be visited. For example, "/a:" yields "/a", then "" at
  // start 3, and then the loop stops at start 4.
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    const std::string dir = search.substr(start, end - start);
    // An empty PATH entry means the current folder; we do not search it.
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / std::string(name);
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::filesystem::path HomeFolder(const std::optional<std::string>& home_variable) {
  // An empty HOME is treated the same as an unset one.
  if (home_variable && !home_variable->empty()) return *home_variable;
  struct passwd entry {};
  struct passwd* result = nullptr;
  // The buffer holds the passwd strings. If the entry does not fit, getpwuid_r fails and an empty
  // path is returned.
  std::string buffer(16384, '\0');
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr) {
    return result->pw_dir;
  }
  return {};
}

}  // namespace nimbo::posix
