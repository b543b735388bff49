// Helpers of the tests that run a backend against the real system (posix,
// win32): a scratch folder, an environment variable for one scope, whole-file
// text and a polling wait. One set for every system; what differs (how a
// folder is made unique, how the environment is set) is in
// real_system_posix.cpp and real_system_win32.cpp.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace nimbo::testing {

// A fresh folder under the system temp folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable (UTF-8 name and value; nothing unsets it) for
// the scope and restores what was there after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The file's bytes (empty when it cannot be read), and a file written whole.
std::string ReadText(const std::filesystem::path& path);
void WriteText(const std::filesystem::path& path, const std::string& text);

// Polls the condition until it holds or the time is up; tells which.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

}  // namespace nimbo::testing
