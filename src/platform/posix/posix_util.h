// Small helpers shared by the posix backend's files.
#pragma once

#include "platform/command_line.h"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "platform/error.h"

namespace nimbo::posix {

using platform::ParseWindowsArguments;

// Owns a file descriptor and closes it.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The seam's error for an errno value.
platform::Error ErrorFromErrno(int error);

// One argument of a desktop entry's Exec key, quoted when it needs to be and
// escaped for the Exec rules and then for the value-string rules, so that a
// desktop environment passes it to the program as exactly this one argument.
std::string QuoteDesktopExecArgument(std::string_view argument);

// Escapes a desktop entry string value (backslash, line breaks, tab).
std::string EscapeDesktopValue(std::string_view value);

// Looks a program up like execvp: a name holding "/" is taken as is; any other
// name is searched in PATH. Only executable regular files count.
std::optional<std::filesystem::path> FindProgram(std::string_view name,
                                                 const std::optional<std::string>& path_variable);

// The user's home folder: $HOME, else the password database.
std::filesystem::path HomeFolder(const std::optional<std::string>& home_variable);

}  // namespace nimbo::posix
