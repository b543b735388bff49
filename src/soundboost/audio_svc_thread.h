// The one-shot restart of the audio engine after its installation
// (uAudioSvcThread): the engine leaves the audio path and comes back, so
// that it runs with the newly registered effects. It asks the engine's host
// (platform/audio_engine_host.h): on Windows the audio service, stopped and
// started again; on Linux the sound server's filter sinks. Reports "start"
// before and "stop" after the restart to its receiver, on the worker thread.
//
// Ownership. The thread is owned, not detached: AudioServiceWatcher's destructor
// asks it to end and joins it. A detached thread would outlive the window it
// reports to and the platform it calls; an owned one ends before either goes
// (the sound boost keeps it and stops it when its host changes). Its loops
// end when the application is terminating (EventLoop::Terminated) or when the
// owner asks it to end; its sleeps are cut short by the owner's request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/audio_engine_host.h"
#include "platform/error.h"

namespace nimbo::soundboost {

inline constexpr const char* kAudioServiceName = "Audiosrv";

// A service-control failure that StartServiceAndWait raises: the error and
// the call that failed.
class ServiceError : public std::runtime_error {
 public:
  ServiceError(const std::string& what, platform::Error code) : std::runtime_error(what), code_(code) {}
  platform::Error code() const { return code_; }

 private:
  platform::Error code_;
};

// Asked between steps: true when the worker should stop trying.
using StopRequested = platform::AudioEngineHost::StopRequested;

// Sleeps on the worker in short steps so that a stop request is seen soon.
void SleepUnlessStopped(std::uint32_t milliseconds, const StopRequested& stop);

// Stops the service and waits while it reports progress. True when it ends up
// stopped (a service that was not running counts). Never throws.
bool StopServiceAndWait(const std::string& machine, const std::string& service,
                  const StopRequested& stop = {});
// Starts the service unless it is running or starting already, waiting out a
// pending stop first. True when it ends up running. Throws ServiceError when
// the service manager or the service cannot be reached, started or queried.
// A stop request ends its waits with false.
bool StartServiceAndWait(const std::string& machine, const std::string& service,
                   const StopRequested& stop = {});

// The engine's host where the system's audio service is it (Windows, the
// fake): disengaging stops "Audiosrv" and waits (StopServiceAndWait),
// engaging starts it and waits (StartServiceAndWait; a service that cannot be
// reached or started is kUnavailable), leaving with the dependents and the
// restart are the service manager's own commands (Services). Holds nothing:
// every call reaches the installed platform's services.
class ServiceAudioEngineHost final : public platform::AudioEngineHost {
 public:
  platform::LaunchResult LeaveWithDependents() override;
  bool Disengage(const StopRequested& stop) override;
  platform::EngageResult Engage(const StopRequested& stop) override;
  platform::LaunchResult Restart() override;
  bool Engaged() override;
};

// The installed platform's engine host: its own (Platform::engine_host),
// else the audio service through its service manager; null when it has
// neither.
platform::AudioEngineHost* EngineHost();

class AudioServiceWatcher {
 public:
  using AudioServiceStatusHandler = std::function<void(const std::string& status)>;

  // Created without starting; set the receiver, then Start.
  AudioServiceWatcher() = default;
  // Asks the thread to end and waits for it.
  ~AudioServiceWatcher();
  AudioServiceWatcher(const AudioServiceWatcher&) = delete;
  AudioServiceWatcher& operator=(const AudioServiceWatcher&) = delete;

  // The receiver of "start" and "stop"; may stay unset.
  void SetOnAudioSvcInfo(AudioServiceStatusHandler receiver);
  void Start();

  // Drops the receiver: no report is delivered after this returns (a report
  // being delivered right now is waited for).
  void DetachReceiver();
  // Asks the loops to end after their present try (as application
  // termination does). Does not wait.
  void Terminate();
  // Joins the thread (no-op when not started or already joined).
  void WaitFor();
  bool Finished() const { return finished_.load(); }

 private:
  void Execute();
  void RunAudioServiceRestart();
  void Report(const std::string& status);
  bool Terminating() const;

  std::mutex receiver_mutex_;
  AudioServiceStatusHandler on_status;
  std::atomic<bool> terminate_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace nimbo::soundboost
