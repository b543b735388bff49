#include "platform/win32/win32_user_rights.h"

#include <string>

#include "platform/win32/win32_util.h"

namespace nimbo::win32 {

namespace {

// How deep RunAsDesktopUser is nested on this thread.
thread_local int t_depth = 0;

std::string Failure(const char* what) { return std::string(what) + ": " + SystemMessage(::GetLastError()); }

// The desktop shell's token duplicated for impersonation, or empty with the
// reason in `why`.
UniqueHandle DesktopShellToken(std::string& why) {
  const HWND shell = ::GetShellWindow();
  if (shell == nullptr) {
    why = "no desktop shell runs";
    return {};
  }
  DWORD pid = 0;
  ::GetWindowThreadProcessId(shell, &pid);
  if (pid == 0) {
    why = Failure("the desktop shell's process is unknown");
    return {};
  }
  // A shell of another session belongs to another desktop's user.
  DWORD shell_session = 0;
  DWORD own_session = 0;
  if (!::ProcessIdToSessionId(pid, &shell_session) || !::ProcessIdToSessionId(::GetCurrentProcessId(), &own_session) ||
      shell_session != own_session) {
    why = "the desktop shell runs in another session";
    return {};
  }
  const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) {
    why = Failure("the desktop shell's process cannot be opened");
    return {};
  }
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process.get(), TOKEN_DUPLICATE | TOKEN_QUERY, &raw)) {
    why = Failure("the desktop shell's token cannot be opened");
    return {};
  }
  const UniqueHandle primary(raw);
  HANDLE duplicate = nullptr;
  if (!::DuplicateTokenEx(primary.get(), TOKEN_IMPERSONATE | TOKEN_QUERY, nullptr, SecurityImpersonation,
                          TokenImpersonation, &duplicate)) {
    why = Failure("the desktop shell's token cannot be duplicated");
    return {};
  }
  return UniqueHandle(duplicate);
}

// True when the calling thread now acts with an impersonation token at
// impersonation level: a refused impersonation may leave the thread at
// identification level, where file work would fail in odd ways.
bool ThreadImpersonates() {
  HANDLE raw = nullptr;
  if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &raw)) return false;
  const UniqueHandle token(raw);
  SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenImpersonationLevel, &level, sizeof level, &size)) return false;
  return level >= SecurityImpersonation;
}

// The thread acts as the desktop user from construction to destruction.
class Impersonation {
 public:
  Impersonation(HANDLE token, platform::DebugOutput& debug) : debug_(debug) {
    active_ = ::SetThreadToken(nullptr, token) != FALSE;
    if (active_) ++t_depth;
  }
  ~Impersonation() {
    if (!active_) return;
    --t_depth;
    if (!::RevertToSelf()) debug_.Write(Failure("RunAsDesktopUser : RevertToSelf failed"));
  }
  Impersonation(const Impersonation&) = delete;
  Impersonation& operator=(const Impersonation&) = delete;

  bool active() const { return active_; }

 private:
  platform::DebugOutput& debug_;
  bool active_ = false;
};

}  // namespace

bool Win32UserRights::RunAsDesktopUser(const std::function<void()>& work) {
  if (t_depth > 0) {
    if (work) work();
    return true;
  }
  std::string why;
  const UniqueHandle token = DesktopShellToken(why);
  if (!token) {
    debug_.Write("RunAsDesktopUser : " + why + "; the file work in the user's folders is skipped");
    return false;
  }
  const Impersonation impersonation(token.get(), debug_);
  if (!impersonation.active()) {
    debug_.Write(Failure("RunAsDesktopUser : SetThreadToken failed") +
                 "; the file work in the user's folders is skipped");
    return false;
  }
  if (!ThreadImpersonates()) {
    debug_.Write("RunAsDesktopUser : the thread is below impersonation level; the file work in the user's folders is skipped");
    return false;
  }
  if (work) work();
  return true;
}

}  // namespace nimbo::win32
