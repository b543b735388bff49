// Shared pieces of the posix backend tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nimbo::posix::test {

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

// Sets an environment variable for the scope and restores it after.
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

std::string ReadText(const std::filesystem::path& path);
void WriteText(const std::filesystem::path& path, const std::string& text);

// Waits until the condition holds or the time is up; tells which.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// The records posix_test_helper appended: each a list of argv[0]'s name and
// the arguments.
std::vector<std::vector<std::string>> ReadArgvRecords(const std::filesystem::path& file);

// A child process with its standard output on a pipe.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // One line of the child's output (without "\n"), or nothing at its end.
  std::optional<std::string> ReadLine();
  // Waits for the end and gives the exit code.
  int Wait();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

const char* HelperPath();

}  // namespace nimbo::posix::test
