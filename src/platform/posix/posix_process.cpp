#include "platform/posix/posix_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/posix_util.h"

extern char** environ;

namespace nimbo::posix {

namespace {

// The C views of the steps, prepared before fork: between fork and exec the
// child may only make async-signal-safe calls, so it must not allocate.
struct PreparedStep {
  std::string program;
  std::vector<std::string> args;
  std::vector<char*> argv;
};

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

pid_t WaitFor(pid_t pid, int& status) {
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, 0);
    if (done >= 0 || errno != EINTR) return done;
  }
}

void ResetChildState(int null_fd, const char* working_dir, long open_max) {
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
  // A started program gets none of our descriptors, as on Windows, where
  // ShellExecute passes no handles. Else it would keep what the launcher
  // holds alive after the launcher ends: the updater, for one, held the web
  // engine's debugging port and the hand-off socket while it started the new
  // version, which then could open neither.
  if (::close_range(3, ~0U, 0) != 0) {
    for (long fd = 3; fd < open_max; ++fd) ::close(static_cast<int>(fd));
  }
  if (working_dir != nullptr && ::chdir(working_dir) != 0) ::_exit(127);
}

// Runs in the child: every step but the last in a grandchild, the last by
// replacing this process. Never returns.
[[noreturn]] void RunSequence(std::vector<PreparedStep>& steps, int null_fd, const char* working_dir,
                              long open_max) {
  ResetChildState(null_fd, working_dir, open_max);
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) ::_exit(127);
    if (pid == 0) {
      ::execve(steps[i].program.c_str(), steps[i].argv.data(), environ);
      ::_exit(127);
    }
    int status = 0;
    if (WaitFor(pid, status) < 0) ::_exit(127);
    const int code = ExitCodeOf(status);
    if (code != 0) ::_exit(code);
  }
  PreparedStep& last = steps.back();
  ::execve(last.program.c_str(), last.argv.data(), environ);
  ::_exit(127);
}

}  // namespace

std::optional<int> RunProcessSteps(const std::vector<ProcessStep>& steps,
                                   const std::filesystem::path& working_dir, bool wait) {
  if (steps.empty()) return std::nullopt;
  std::vector<PreparedStep> prepared(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    prepared[i].program = steps[i].program.string();
    prepared[i].args = steps[i].argv;
    if (prepared[i].args.empty()) prepared[i].args.push_back(prepared[i].program);
    for (std::string& arg : prepared[i].args) prepared[i].argv.push_back(arg.data());
    prepared[i].argv.push_back(nullptr);
  }
  const std::string dir = working_dir.string();
  const char* dir_c = dir.empty() ? nullptr : dir.c_str();
  const UniqueFd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const long open_max = std::max(::sysconf(_SC_OPEN_MAX), 1024L);

  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    if (!wait) {
      // Detach: the intermediate child ends at once, so the sequence is
      // adopted by init and this process keeps no zombie.
      ::setsid();
      const pid_t runner = ::fork();
      if (runner != 0) ::_exit(runner < 0 ? 127 : 0);
    }
    RunSequence(prepared, null_fd.get(), dir_c, open_max);
  }
  int status = 0;
  if (WaitFor(child, status) < 0) return std::nullopt;
  const int code = ExitCodeOf(status);
  if (!wait) {
    if (code != 0) return std::nullopt;
    return 0;
  }
  return code;
}

}  // namespace nimbo::posix
