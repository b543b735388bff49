// Shared pieces of the posix backend tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/real_system.h"

namespace nimbo::posix::test {

// The helpers every real-system test shares (tests/support/real_system.h).
using nimbo::testing::ReadText;
using nimbo::testing::ScopedEnv;
using nimbo::testing::TempDir;
using nimbo::testing::WaitUntil;
using nimbo::testing::WriteText;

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
