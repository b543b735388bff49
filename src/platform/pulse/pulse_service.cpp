#include "platform/pulse/pulse_service.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/posix/posix_process.h"
#include "platform/posix/posix_util.h"
#include "platform/text.h"
#include "platform/types.h"

extern char** environ;

namespace nimbo::pulse {

namespace {

std::string Setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

bool Running() { return RunAndWait(SplitCommand(Setting("NIMBO_AUDIO_SERVICE_CHECK", "pulseaudio --check"))) == 0; }

class PulseServiceHandle final : public platform::ServiceHandle {
 public:
  long Stop(platform::ServiceStatus& status) override {
    if (!Running()) {
      status = {platform::service_state::kStopped, 0, 0};
      return platform::win_error::kServiceNotActive;
    }
    RunAndWait(SplitCommand(Setting("NIMBO_AUDIO_SERVICE_STOP", "pulseaudio --kill")));
    // The daemon may take a moment to go; report a pending stop with a hint
    // the caller waits on, like the service manager does.
    status = Running() ? platform::ServiceStatus{platform::service_state::kStopPending, 1, 200}
                       : platform::ServiceStatus{platform::service_state::kStopped, 0, 0};
    return platform::win_error::kSuccess;
  }

  long Query(platform::ServiceStatus& status) override {
    status = Running() ? platform::ServiceStatus{platform::service_state::kRunning, 0, 0}
                       : platform::ServiceStatus{platform::service_state::kStopped, 0, 0};
    return platform::win_error::kSuccess;
  }

  long Start() override {
    if (Running()) return platform::win_error::kServiceAlreadyRunning;
    const int code = RunAndWait(SplitCommand(Setting("NIMBO_AUDIO_SERVICE_START", "pulseaudio --start")));
    if (code != 0) return platform::win_error::kServiceDisabled;
    return platform::win_error::kSuccess;
  }
};

class PulseServiceManager final : public platform::ServiceManager {
 public:
  std::unique_ptr<platform::ServiceHandle> Open(const std::string& name, std::uint32_t, long& error) override {
    if (!platform::EqualsIgnoreAsciiCase(name, "Audiosrv")) {
      error = platform::win_error::kServiceDoesNotExist;
      return nullptr;
    }
    error = platform::win_error::kSuccess;
    return std::make_unique<PulseServiceHandle>();
  }
};

}  // namespace

std::vector<std::string> SplitCommand(const std::string& command) {
  std::vector<std::string> args;
  std::string current;
  bool quoted = false;
  bool have = false;
  for (const char c : command) {
    if (c == '"') {
      quoted = !quoted;
      have = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (have) args.push_back(current);
      current.clear();
      have = false;
    } else {
      current.push_back(c);
      have = true;
    }
  }
  if (have) args.push_back(current);
  return args;
}

int RunAndWait(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::unique_ptr<platform::ServiceManager> PulseServices::Connect(const std::string& machine, std::uint32_t,
                                                                 long& error) {
  if (!machine.empty()) {
    error = platform::win_error::kAccessDenied;  // no remote service managers here
    return nullptr;
  }
  error = platform::win_error::kSuccess;
  return std::make_unique<PulseServiceManager>();
}

namespace {

// ShellExecute's instance values: above 32 when started.
constexpr std::intptr_t kStarted = 42;
constexpr std::intptr_t kFileNotFound = 2;
constexpr std::intptr_t kOutOfResources = 8;

// The commands run in a child process of their own, one after the other
// while each exits 0 (cmd.exe's "a && b"), and outlive this program as
// Windows' cmd.exe does: the restart is asked for as the program closes.
std::intptr_t RunDetached(const std::vector<std::string>& commands) {
  std::vector<posix::ProcessStep> steps;
  const char* path = std::getenv("PATH");
  for (const std::string& command : commands) {
    std::vector<std::string> argv = SplitCommand(command);
    if (argv.empty()) return kFileNotFound;
    const auto program = posix::FindProgram(argv[0], path != nullptr ? std::optional<std::string>(path) : std::nullopt);
    if (!program) return kFileNotFound;
    steps.push_back(posix::ProcessStep{*program, std::move(argv)});
  }
  return posix::RunProcessSteps(steps, {}, false) ? kStarted : kOutOfResources;
}

}  // namespace

std::intptr_t PulseServices::RestartAudioService() {
  return RunDetached({Setting("NIMBO_AUDIO_SERVICE_STOP", "pulseaudio --kill"),
                      Setting("NIMBO_AUDIO_SERVICE_START", "pulseaudio --start")});
}

std::intptr_t PulseServices::StopAudioServiceAndDependents() {
  return RunDetached({Setting("NIMBO_AUDIO_SERVICE_STOP", "pulseaudio --kill")});
}

}  // namespace nimbo::pulse
