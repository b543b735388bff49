// Starting programs without a shell.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nimbo::posix {

// One program run: its resolved path and its argument vector (argv[0] first).
struct ProcessStep {
  std::filesystem::path program;
  std::vector<std::string> argv;
};

// Runs the steps one after the other in a child process, each only when the one
// before it exited with 0 (the "a && b" of a command line), in `working_dir`
// when it is not empty, with standard input from /dev/null.
// wait: blocks until the last step has ended and returns its exit code
//   (128 + signal number when a signal ended it, the failing step's code when
//   the sequence stopped early, 127 when a program could not be executed).
// !wait: the sequence runs detached from this process, which does not wait
//   and leaves no zombie behind; the result is 0.
// Nothing when no child could be made.
std::optional<int> RunProcessSteps(const std::vector<ProcessStep>& steps,
                                   const std::filesystem::path& working_dir, bool wait);

}  // namespace nimbo::posix
