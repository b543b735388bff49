// Running nimbo-regedit (and other programs) from the registry tests.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace nimbo::regtest {

struct RunResult {
  int exit_code = -1;  // 128 + signal when killed
  std::string output;  // standard output and standard error together
};

// Runs `argv` with the extra environment `env`, waits for it and collects its
// output through a file in `scratch`.
inline RunResult Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     const std::filesystem::path& scratch) {
  const std::filesystem::path out_file = scratch / ("run-output-" + std::to_string(::getpid()) + ".txt");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  RunResult result;
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(out_file, std::ios::binary);
  result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::filesystem::remove(out_file);
  return result;
}

// nimbo-regedit in NIMBO_BIN_DIR, else beside the running test (both are
// built into the same bin folder).
inline std::filesystem::path RegeditPath() {
  if (const char* bin = std::getenv("NIMBO_BIN_DIR"); bin != nullptr && *bin != '\0') {
    return std::filesystem::path(bin) / "nimbo-regedit";
  }
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::path(".") : self.parent_path()) / "nimbo-regedit";
}

}  // namespace nimbo::regtest
