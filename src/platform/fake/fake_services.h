// The fake Service Control Manager: services with states that move in
// virtual time, and the faults the program must live with.
//
// A service (default: running, stops in 0 ms, starts in 0 ms):
//  - Stop control on a running service: stop-pending for stop_ms of virtual
//    time (wait hint stop_wait_hint_ms), then stopped; 0 ms: stopped at once.
//    never_stops: stays stop-pending for ever, its check point frozen (a hung
//    service). stop_refusal: the control fails with that error.
//    On a stopped service: ERROR_SERVICE_NOT_ACTIVE with the status filled.
//    On a pending service: ERROR_SERVICE_CANNOT_ACCEPT_CTRL (1061).
//  - Start on a stopped service: start-pending for start_ms, then running.
//    disabled: ERROR_SERVICE_DISABLED. Running or pending: ERROR_SERVICE_ALREADY_RUNNING.
//    crashes_on_start: start-pending, then stopped instead of running.
//  - Query: the state at the current virtual time; the check point counts
//    the queries made while pending (frozen for never_stops). query_error
//    makes every query fail with that error.
//  - Access: a handle opened without SERVICE_STOP / SERVICE_START /
//    SERVICE_QUERY_STATUS gets ERROR_ACCESS_DENIED for that call.
// The specs and the operation log speak Windows codes; the handles answer
// with their platform::Error (ERROR_SERVICE_NOT_ACTIVE: kNotRunning, ...).
// Connect fails with connect_error when set; Open of a missing service gives
// ERROR_SERVICE_DOES_NOT_EXIST, of a service with open_error that error.
//
// Operation log lines: "ServiceConnect -> <err>", "ServiceOpen <name> -> <err>",
// "ServiceStop <name> -> <err>", "ServiceQuery <name> -> <err> state <n>",
// "ServiceStart <name> -> <err>", "ServiceClose <name>".
// Thread-safe; virtual time comes from the fake loop (Now()).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_event_loop.h"
#include "platform/fake/operation_log.h"
#include "platform/service.h"
#include "platform/shell.h"

namespace nimbo::fake {

// ERROR_SERVICE_CANNOT_ACCEPT_CTRL: a control sent to a pending service.
inline constexpr long kServiceCannotAcceptCtrl = 1061;

struct FakeServiceSpec {
  std::string name;
  std::uint32_t state = platform::service_state::kRunning;
  std::uint32_t stop_ms = 0;
  std::uint32_t start_ms = 0;
  std::uint32_t stop_wait_hint_ms = 3000;
  std::uint32_t start_wait_hint_ms = 3000;
  bool never_stops = false;
  bool disabled = false;
  bool crashes_on_start = false;
  long stop_refusal = 0;   // non-zero: the stop control fails with it
  long open_error = 0;     // non-zero: OpenService fails with it
  long query_error = 0;    // non-zero: QueryServiceStatus fails with it
};

class FakeServices : public platform::Services {
 public:
  FakeServices(OperationLog& log, FakeEventLoop& loop);

  std::unique_ptr<platform::ServiceManager> Connect(const std::string& machine, std::uint32_t access,
                                                    platform::Error& error) override;
  // Both run through the attached shell exactly as the Windows backend runs
  // them (platform/system_commands.h), so the shell's log and its program
  // handlers (FakePlatform::EmulateServiceCommands) see the same command
  // lines: "ShellExecute open cmd.exe /D /C net.exe stop ...", and answer with
  // the shell's launch result. Without a shell attached: kNotFound.
  platform::LaunchResult RestartAudioService() override;
  platform::LaunchResult StopAudioServiceAndDependents() override;

  // The shell the audio-service commands run through (FakePlatform attaches
  // its own).
  void AttachShell(platform::Shell* shell);

  // --- test drivers -----------------------------------------------------------
  // Adds or replaces a service.
  void Add(FakeServiceSpec spec);
  // Changes a service's spec fields in place (state changes take effect now).
  void Update(const std::string& name, const std::function<void(FakeServiceSpec&)>& change);
  // Something outside the program sets the state (e.g. net.exe stopped it).
  void SetState(const std::string& name, std::uint32_t state);
  // OpenSCManager fails with `error` (0: succeeds again).
  void SetConnectError(long error);

  // --- inspection -------------------------------------------------------------
  // The state now (pending transitions applied).
  std::optional<std::uint32_t> State(const std::string& name);
  int StartCount(const std::string& name) const;  // accepted starts
  int StopCount(const std::string& name) const;   // accepted stop controls
  int OpenHandles() const;                        // manager + service handles not closed

 private:
  struct Service {
    FakeServiceSpec spec;
    std::uint32_t pending_target = 0;  // state reached when the pending time is over
    std::uint64_t pending_until = 0;
    std::uint32_t check_point = 0;
    int starts = 0;
    int stops = 0;
  };
  class Manager;
  class Handle;

  Service* FindLocked(const std::string& name);
  void Advance(Service& service);  // applies a finished pending transition
  platform::ServiceStatus StatusOf(const Service& service) const;

  OperationLog& log_;
  FakeEventLoop& loop_;
  mutable std::mutex mutex_;
  std::map<std::string, Service> services_;  // by lower-case name
  long connect_error_ = 0;
  int open_handles_ = 0;
  platform::Shell* shell_ = nullptr;
  // Objects handed to the program check this before touching the owner, so
  // one that outlives the fake (a global of the program) is destroyed safely.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nimbo::fake
