/*
 * Emulates the Windows service manager for tests. Connect yields a Manager, Manager::Open yields a
 * per-service Handle, and Stop, Query and Start on that handle change the service entry in
 * services_. Services are keyed by lowercased name, and each handle looks its service up again on
 * every call, so later Add, Update or SetState calls are seen. Pending stops and starts finish
 * against the fake loop's virtual clock, in Advance, which handle calls and State run. Every
 * connect, open, call and close adds a line to the operation log, and open_handles_ counts
 * managers and handles not yet destroyed.
 */
#include "platform/fake/fake_services.h"

#include "platform/system_commands.h"
#include "platform/text.h"

namespace nimbo::fake {

namespace ss = platform::service_state;
namespace we = platform::win_error;

// The fake plays the Windows service manager (its specs and operation log
// speak Windows codes, as the faults it stands for are Windows ones) and
// answers in the seam's vocabulary through the same table as the win32
// backend.

class FakeServices::Handle : public platform::ServiceHandle {
 public:
  // alive_ is a weak reference to the owner's shared flag, which the destructor checks before
  // touching the owner.
  Handle(FakeServices& owner, std::string key, std::string name, std::uint32_t access)
      : owner_(owner), key_(std::move(key)), name_(std::move(name)), access_(access), alive_(owner.alive_) {}
  // If the owner is already gone, returns without touching it. Otherwise logs the close and lowers
  // open_handles_ by one, balancing the increment made in Manager::Open.
  ~Handle() override {
    if (alive_.expired()) return;
    owner_.log_.Add("ServiceClose " + name_);
    const std::lock_guard lock(owner_.mutex_);
    --owner_.open_handles_;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // Advance runs first, so a stop already finished in virtual time counts as stopped. The checks
  // run in order: stop right, a configured stop_refusal, already stopped, any other non-running
  // state (pending included), then the stop itself. Example: stop_ms 3000 at Now 1000 stays
  // StopPending until Now reaches 4000.
  platform::Error Stop(platform::ServiceStatus& status) override {
    long result = we::kSuccess;
    {
      const std::lock_guard lock(owner_.mutex_);
      Service* s = owner_.FindLocked(key_);
      if (s == nullptr) {
        result = we::kServiceDoesNotExist;
      } else {
        owner_.Advance(*s);
        const std::uint64_t now = owner_.loop_.Now();
        if ((access_ & platform::service_access::kStop) == 0) {
          result = we::kAccessDenied;
        } else if (s->spec.stop_refusal != 0) {
          result = s->spec.stop_refusal;
        } else if (s->spec.state == ss::kStopped) {
          result = we::kServiceNotActive;
        } else if (s->spec.state != ss::kRunning) {
          result = kServiceCannotAcceptCtrl;
        } else {
          ++s->stops;
          if (s->spec.never_stops) {
            s->spec.state = ss::kStopPending;
            // A pending_target of 0 marks a hung service: Advance never completes it and Query
            // never moves its check point.
            s->pending_target = 0;
            s->check_point = 1;
          } else if (s->spec.stop_ms == 0) {
            s->spec.state = ss::kStopped;
          } else {
            s->spec.state = ss::kStopPending;
            s->pending_target = ss::kStopped;
            s->pending_until = now + s->spec.stop_ms;
            s->check_point = 1;
          }
        }
        // Status is filled only when the service exists; for an unknown service the caller's
        // status is left untouched.
        status = owner_.StatusOf(*s);
      }
    }
    owner_.log_.Add("ServiceStop " + name_ + " -> " + std::to_string(result));
    return platform::ErrorFromWindowsCode(result);
  }

  // Unlike Stop and Start, the access and query_error checks come before Advance, so a refused
  // query does not complete a due transition. Each successful query of a progressing pending
  // service raises its check point: after a stop sets it to 1, two queries report 2 and then 3. A
  // failed query logs state 0.
  platform::Error Query(platform::ServiceStatus& status) override {
    long result = we::kSuccess;
    std::uint32_t state = 0;
    {
      const std::lock_guard lock(owner_.mutex_);
      Service* s = owner_.FindLocked(key_);
      if (s == nullptr) {
        result = we::kServiceDoesNotExist;
      } else if ((access_ & platform::service_access::kQueryStatus) == 0) {
        result = we::kAccessDenied;
      } else if (s->spec.query_error != 0) {
        result = s->spec.query_error;
      } else {
        owner_.Advance(*s);
        const bool pending = s->spec.state == ss::kStopPending || s->spec.state == ss::kStartPending;
        // A service that makes progress moves its check point on; a hung one does not.
        if (pending && s->pending_target != 0) ++s->check_point;
        status = owner_.StatusOf(*s);
        state = status.current_state;
      }
    }
    owner_.log_.Add("ServiceQuery " + name_ + " -> " + std::to_string(result) + " state " +
                    std::to_string(state));
    return platform::ErrorFromWindowsCode(result);
  }

  // A service with crashes_on_start passes through StartPending when start_ms is set and ends
  // Stopped, yet Start returns success and the start is counted. Any state other than Stopped,
  // pending ones included, gives ServiceAlreadyRunning.
  platform::Error Start() override {
    long result = we::kSuccess;
    {
      const std::lock_guard lock(owner_.mutex_);
      Service* s = owner_.FindLocked(key_);
      if (s == nullptr) {
        result = we::kServiceDoesNotExist;
      } else {
        owner_.Advance(*s);
        if ((access_ & platform::service_access::kStart) == 0) {
          result = we::kAccessDenied;
        } else if (s->spec.disabled) {
          result = we::kServiceDisabled;
        } else if (s->spec.state != ss::kStopped) {
          result = we::kServiceAlreadyRunning;
        } else {
          ++s->starts;
          const std::uint32_t end = s->spec.crashes_on_start ? ss::kStopped : ss::kRunning;
          if (s->spec.start_ms == 0) {
            s->spec.state = end;
          } else {
            s->spec.state = ss::kStartPending;
            s->pending_target = end;
            s->pending_until = owner_.loop_.Now() + s->spec.start_ms;
            s->check_point = 1;
          }
        }
      }
    }
    owner_.log_.Add("ServiceStart " + name_ + " -> " + std::to_string(result));
    return platform::ErrorFromWindowsCode(result);
  }

 private:
  FakeServices& owner_;
  std::string key_;
  std::string name_;
  std::uint32_t access_;
  std::weak_ptr<bool> alive_;
};

class FakeServices::Manager : public platform::ServiceManager {
 public:
  explicit Manager(FakeServices& owner) : owner_(owner), alive_(owner.alive_) {}
  ~Manager() override {
    if (alive_.expired()) return;
    owner_.log_.Add("ServiceClose manager");
    const std::lock_guard lock(owner_.mutex_);
    --owner_.open_handles_;
  }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Lowercases the name for lookup but keeps the caller's spelling in log lines and in the handle.
  // The handle count rises only on success, matching the one decrement in Handle's destructor.
  // Access is not checked here; each handle call checks it against the rights stored at open.
  std::unique_ptr<platform::ServiceHandle> Open(const std::string& name, std::uint32_t access,
                                                platform::Error& error) override {
    const std::string key = platform::AsciiLower(name);
    long result = we::kSuccess;
    {
      const std::lock_guard lock(owner_.mutex_);
      Service* s = owner_.FindLocked(key);
      if (s == nullptr) {
        result = we::kServiceDoesNotExist;
      } else if (s->spec.open_error != 0) {
        result = s->spec.open_error;
      } else {
        ++owner_.open_handles_;
      }
    }
    owner_.log_.Add("ServiceOpen " + name + " -> " + std::to_string(result));
    error = platform::ErrorFromWindowsCode(result);
    if (result != we::kSuccess) return nullptr;
    return std::make_unique<Handle>(owner_, key, name, access);
  }

 private:
  FakeServices& owner_;
  std::weak_ptr<bool> alive_;
};

FakeServices::FakeServices(OperationLog& log, FakeEventLoop& loop) : log_(log), loop_(loop) {}

// Any non-empty machine name fails with the code noted inline. Otherwise connect_error_ decides,
// so after SetConnectError with a nonzero code every Connect fails. The requested access is
// ignored.
std::unique_ptr<platform::ServiceManager> FakeServices::Connect(const std::string& machine,
                                                                std::uint32_t /*access*/, platform::Error& error) {
  long result = we::kSuccess;
  {
    const std::lock_guard lock(mutex_);
    // Only this computer exists in the fake.
    result = !machine.empty() ? 1722 /* RPC_S_SERVER_UNAVAILABLE */ : connect_error_;
    if (result == we::kSuccess) ++open_handles_;
  }
  log_.Add("ServiceConnect -> " + std::to_string(result));
  error = platform::ErrorFromWindowsCode(result);
  if (result != we::kSuccess) return nullptr;
  return std::make_unique<Manager>(*this);
}

FakeServices::Service* FakeServices::FindLocked(const std::string& name) {
  // Lowercases again, so any spelling finds the service; callers must already hold mutex_.
  const auto it = services_.find(platform::AsciiLower(name));
  return it == services_.end() ? nullptr : &it->second;
}

// A finished transition sets the target state and resets check_point to 0. Hung services (target
// 0) and services not pending are left as they are. Callers must hold mutex_.
void FakeServices::Advance(Service& service) {
  const bool pending = service.spec.state == ss::kStopPending || service.spec.state == ss::kStartPending;
  if (pending && service.pending_target != 0 && loop_.Now() >= service.pending_until) {
    service.spec.state = service.pending_target;
    service.pending_target = 0;
    service.check_point = 0;
  }
}

// Check point and wait hint are set only for the two pending states; other states keep
// ServiceStatus's defaults.
platform::ServiceStatus FakeServices::StatusOf(const Service& service) const {
  platform::ServiceStatus status;
  status.current_state = service.spec.state;
  if (service.spec.state == ss::kStopPending) {
    status.check_point = service.check_point;
    status.wait_hint_ms = service.spec.stop_wait_hint_ms;
  } else if (service.spec.state == ss::kStartPending) {
    status.check_point = service.check_point;
    status.wait_hint_ms = service.spec.start_wait_hint_ms;
  }
  return status;
}

void FakeServices::Add(FakeServiceSpec spec) {
  const std::lock_guard lock(mutex_);
  Service service;
  service.spec = std::move(spec);
  // A name already present, in any spelling, is replaced together with its start and stop counts.
  services_[platform::AsciiLower(service.spec.name)] = std::move(service);
}

void FakeServices::Update(const std::string& name, const std::function<void(FakeServiceSpec&)>& change) {
  const std::lock_guard lock(mutex_);
  // Unknown names are ignored. change runs while mutex_ is held, so it must not call back into
  // FakeServices.
  if (Service* s = FindLocked(name)) change(s->spec);
}

void FakeServices::SetState(const std::string& name, std::uint32_t state) {
  const std::lock_guard lock(mutex_);
  if (Service* s = FindLocked(name)) {
    // Forces the state directly and cancels any pending transition, with no log line and no change
    // to the counts.
    s->spec.state = state;
    s->pending_target = 0;
    s->check_point = 0;
  }
}

void FakeServices::SetConnectError(long error) {
  const std::lock_guard lock(mutex_);
  connect_error_ = error;
}

std::optional<std::uint32_t> FakeServices::State(const std::string& name) {
  const std::lock_guard lock(mutex_);
  Service* s = FindLocked(name);
  if (s == nullptr) return std::nullopt;
  // Runs Advance so the answer reflects virtual time; an unknown name gives nullopt.
  Advance(*s);
  return s->spec.state;
}

int FakeServices::StartCount(const std::string& name) const {
  const std::lock_guard lock(mutex_);
  const auto it = services_.find(platform::AsciiLower(name));
  // An unknown name counts as 0, like a service never started.
  return it == services_.end() ? 0 : it->second.starts;
}

int FakeServices::StopCount(const std::string& name) const {
  const std::lock_guard lock(mutex_);
  const auto it = services_.find(platform::AsciiLower(name));
  return it == services_.end() ? 0 : it->second.stops;
}

int FakeServices::OpenHandles() const {
  const std::lock_guard lock(mutex_);
  return open_handles_;
}

void FakeServices::AttachShell(platform::Shell* shell) {
  const std::lock_guard lock(mutex_);
  shell_ = shell;
}

// The shell pointer is copied under the lock, but ShellExecute runs after the lock is released. A
// program handler that reaches back into FakeServices can therefore take mutex_. With no shell
// attached the result is kNotFound.
platform::LaunchResult FakeServices::RestartAudioService() {
  platform::Shell* shell = nullptr;
  {
    const std::lock_guard lock(mutex_);
    shell = shell_;
  }
  if (shell == nullptr) return platform::LaunchResult::kNotFound;
  return shell->ShellExecute("open", platform::system_commands::kAudioRestartProgram,
                                           platform::system_commands::kAudioRestartParameters, "",
                                           platform::ShowCommand::Hide);
}

// Same pattern as RestartAudioService, with the stop program and its parameters.
platform::LaunchResult FakeServices::StopAudioServiceAndDependents() {
  platform::Shell* shell = nullptr;
  {
    const std::lock_guard lock(mutex_);
    shell = shell_;
  }
  if (shell == nullptr) return platform::LaunchResult::kNotFound;
  return shell->ShellExecute("open", platform::system_commands::kAudioStopProgram,
                                           platform::system_commands::kAudioStopParameters, "",
                                           platform::ShowCommand::Hide);
}

}  // namespace nimbo::fake
