// The audio-service restart worker.
#include "soundboost/audio_svc_thread.h"

#include <algorithm>
#include <memory>

#include "common/debug_log.h"
#include "platform/platform.h"

namespace nimbo::soundboost {

namespace {

using common::WriteDebugLog;
using platform::ServiceStatus;
namespace state = platform::service_state;
namespace access = platform::service_access;
using platform::Error;

constexpr std::uint32_t kSleepStepMs = 100;

bool StopNow(const StopRequested& stop) { return stop && stop(); }

// The wait between status queries while a state is pending: a tenth of the
// service's hint, at least 1 s and at most 10 s.
std::uint32_t PendingWait(const ServiceStatus& status) {
  return std::clamp<std::uint32_t>(status.wait_hint_ms / 10, 1000, 10000);
}

// A query whose "not running" means "stopped"; any other failure raises.
void QueryOrRaise(platform::ServiceHandle& service, ServiceStatus& status, const char* where) {
  ServiceStatus fresh;
  const Error error = service.Query(fresh);
  if (error == Error::kOk) {
    status = fresh;
  } else if (error == Error::kNotRunning) {
    status.current_state = state::kStopped;
  } else {
    throw ServiceError(std::string(where) + ": QueryServiceStatus failed", error);
  }
}

}  // namespace

void SleepUnlessStopped(std::uint32_t milliseconds, const StopRequested& stop) {
  platform::EventLoop& loop = *platform::Sys().loop;
  if (!stop) {
    loop.Sleep(milliseconds);
    return;
  }
  while (milliseconds > 0 && !stop()) {
    const std::uint32_t step = std::min(milliseconds, kSleepStepMs);
    loop.Sleep(step);
    milliseconds -= step;
  }
}

bool StopServiceAndWait(const std::string& machine, const std::string& service,
                  const StopRequested& stop) {
  try {
    Error error = Error::kOk;
    const std::unique_ptr<platform::ServiceManager> manager =
        platform::Sys().services->Connect(machine, access::kManagerConnect, error);
    if (!manager) return false;
    const std::unique_ptr<platform::ServiceHandle> handle =
        manager->Open(service, access::kStop | access::kQueryStatus, error);
    if (!handle) return false;

    ServiceStatus status;
    const Error refused = handle->Stop(status);
    if (refused == Error::kOk) {
      while (status.current_state != state::kStopped && !StopNow(stop)) {
        const std::uint32_t check_point = status.check_point;
        SleepUnlessStopped(status.wait_hint_ms, stop);
        ServiceStatus fresh;
        if (handle->Query(fresh) != Error::kOk) break;
        status = fresh;
        if (status.check_point < check_point) break;
      }
    } else if (refused != Error::kNotRunning) {
      // Only "not running" reports a status that can count as stopped.
      return false;
    }
    return status.current_state == state::kStopped;
  } catch (...) {
    return false;
  }
}

bool StartServiceAndWait(const std::string& machine, const std::string& service,
                   const StopRequested& stop) {
  Error error = Error::kOk;
  const std::unique_ptr<platform::ServiceManager> manager =
      platform::Sys().services->Connect(machine, access::kManagerConnect, error);
  if (!manager) throw ServiceError("Service_Start: OpenSCManager failed", error);
  const std::unique_ptr<platform::ServiceHandle> handle =
      manager->Open(service, access::kStart | access::kQueryStatus, error);
  if (!handle) throw ServiceError("Service_Start: OpenService failed", error);

  ServiceStatus status;
  QueryOrRaise(*handle, status, "Service_Start");
  if (status.current_state != state::kStopped && status.current_state != state::kStopPending) {
    return true;  // running or starting already
  }
  while (status.current_state == state::kStopPending) {
    if (StopNow(stop)) return false;
    SleepUnlessStopped(PendingWait(status), stop);
    QueryOrRaise(*handle, status, "Service_Start");
  }
  const Error started = handle->Start();
  if (started != Error::kOk) throw ServiceError("Service_Start: StartService failed", started);
  QueryOrRaise(*handle, status, "Service_Start");
  while (status.current_state == state::kStartPending) {
    if (StopNow(stop)) return false;
    SleepUnlessStopped(PendingWait(status), stop);
    QueryOrRaise(*handle, status, "Service_Start");
  }
  return status.current_state == state::kRunning;
}

// --- ServiceAudioEngineHost ---------------------------------------------------------

platform::LaunchResult ServiceAudioEngineHost::LeaveWithDependents() {
  platform::Services* services = platform::Sys().services;
  return services != nullptr ? services->StopAudioServiceAndDependents() : platform::LaunchResult::kNotFound;
}

bool ServiceAudioEngineHost::Disengage(const StopRequested& stop) {
  return StopServiceAndWait("", kAudioServiceName, stop);
}

platform::EngageResult ServiceAudioEngineHost::Engage(const StopRequested& stop) {
  try {
    return StartServiceAndWait("", kAudioServiceName, stop) ? platform::EngageResult::kEngaged
                                                            : platform::EngageResult::kNotYet;
  } catch (const ServiceError&) {
    return platform::EngageResult::kUnavailable;
  }
}

platform::LaunchResult ServiceAudioEngineHost::Restart() {
  platform::Services* services = platform::Sys().services;
  return services != nullptr ? services->RestartAudioService() : platform::LaunchResult::kNotFound;
}

bool ServiceAudioEngineHost::Engaged() {
  platform::Services* services = platform::Sys().services;
  if (services == nullptr) return false;
  Error error = Error::kOk;
  const std::unique_ptr<platform::ServiceManager> manager = services->Connect("", access::kManagerConnect, error);
  if (!manager) return false;
  const std::unique_ptr<platform::ServiceHandle> handle = manager->Open(kAudioServiceName, access::kQueryStatus, error);
  ServiceStatus status;
  return handle && handle->Query(status) == Error::kOk && status.current_state == state::kRunning;
}

platform::AudioEngineHost* EngineHost() {
  platform::Platform& sys = platform::Sys();
  if (sys.engine_host != nullptr) return sys.engine_host;
  if (sys.services == nullptr) return nullptr;
  static ServiceAudioEngineHost service_host;
  return &service_host;
}

// --- AudioServiceWatcher -----------------------------------------------------------

AudioServiceWatcher::~AudioServiceWatcher() {
  DetachReceiver();
  Terminate();
  WaitFor();
}

void AudioServiceWatcher::SetOnAudioSvcInfo(AudioServiceStatusHandler receiver) {
  const std::lock_guard lock(receiver_mutex_);
  on_status = std::move(receiver);
}

void AudioServiceWatcher::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Execute(); });
}

void AudioServiceWatcher::DetachReceiver() {
  const std::lock_guard lock(receiver_mutex_);
  on_status = nullptr;
}

void AudioServiceWatcher::Terminate() { terminate_.store(true); }

void AudioServiceWatcher::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool AudioServiceWatcher::Terminating() const {
  return terminate_.load() || platform::Sys().loop->Terminated();
}

void AudioServiceWatcher::Report(const std::string& status) {
  const std::lock_guard lock(receiver_mutex_);
  if (on_status) on_status(status);
}

void AudioServiceWatcher::Execute() {
  try {
    RunAudioServiceRestart();
  } catch (...) {
    // Nothing of the restart may escape the worker; a failure ends it
    // without "stop", as nothing was restarted.
  }
  finished_.store(true);
}

void AudioServiceWatcher::RunAudioServiceRestart() {
  const StopRequested stop = [this] { return Terminating(); };
  Report("start");
  platform::AudioEngineHost* host = EngineHost();
  // Without a host there is nothing to restart; like a host that cannot be
  // reached, the restart ends without "stop".
  if (host == nullptr) return;
  // On Windows net.exe stops the service together with the services that
  // depend on it. When it cannot even be started, the disengage loop below
  // still stops the service itself; the dependents then stop with it or keep
  // it busy, which that loop's retries live with.
  if (host->LeaveWithDependents() != platform::LaunchResult::kStarted) {
    WriteDebugLog(true, "audiosrv dependents stop could not be started");
  }
  SleepUnlessStopped(1000, stop);

  bool stopped = false;
  do {
    stopped = host->Disengage(stop);
    if (stopped) {
      WriteDebugLog(true, "audiosrv service stop");
    } else {
      WriteDebugLog(true, "audiosrv service stop Fail");
      SleepUnlessStopped(1000, stop);
    }
  } while (!stopped && !Terminating());

  bool started = false;
  do {
    const platform::EngageResult engaged = host->Engage(stop);
    // A host that cannot come up ends the restart without "stop": the page
    // keeps its loading state, as nothing was restarted.
    if (engaged == platform::EngageResult::kUnavailable) return;
    started = engaged == platform::EngageResult::kEngaged;
    if (started) {
      WriteDebugLog(true, "audiosrv service start");
    } else {
      WriteDebugLog(true, "audiosrv service start Fail");
      SleepUnlessStopped(1000, stop);
    }
  } while (!started && !Terminating());

  Report("stop");
}

}  // namespace nimbo::soundboost
