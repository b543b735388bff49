#include "platform/pulse/pulse_service.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/command_line.h"
#include "platform/posix/posix_process.h"
#include "platform/posix/posix_registry.h"
#include "platform/posix/posix_util.h"
#include "platform/pulse/device_mirror.h"
#include "platform/pulse/filter_sinks.h"
#include "platform/pulse/pulse_audio.h"
#include "platform/pulse/pulse_connection.h"
#include "platform/types.h"

namespace nimbo::pulse {

namespace {

using namespace std::chrono_literals;

// Runs a command setting and waits: its exit code, or -1 when it could not
// be run at all.
int RunCommandLine(const std::string& command) {
  std::vector<std::string> argv = platform::ParseWindowsArguments(command);
  if (argv.empty()) return -1;
  const char* path = std::getenv("PATH");
  const auto program = posix::FindProgram(argv[0], path ? std::optional<std::string>(path) : std::nullopt);
  if (!program) return -1;
  return posix::RunProcessSteps({posix::ProcessStep{*program, std::move(argv)}}, {}, true).value_or(-1);
}

// How often the follower looks at the registry when the server has nothing
// to report: a device's FxProperties are written by the program's refresh,
// which the server does not see.
constexpr auto kFollowInterval = 500ms;
constexpr auto kServerStartWait = 10s;

std::string Setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

platform::Registry* g_registry = nullptr;

std::mutex g_provider_mutex;
platform::EngineTargetProvider g_provider;

// The target the program's rules give now; nothing when no rules were set.
platform::EngineTarget CurrentTarget(platform::Registry& registry) {
  platform::EngineTargetProvider provider;
  {
    const std::lock_guard lock(g_provider_mutex);
    provider = g_provider;
  }
  return provider ? provider(registry) : platform::EngineTarget{};
}

bool ServerAnswers() { return Connection("nimbo").ready(); }

// Keeps the filter sinks in step with the devices and the registry while
// the engine is in the audio path, on a thread of its own: it wakes on the
// server's device events and every kFollowInterval.
class Follower {
 public:
  explicit Follower(platform::Registry& registry) : registry_(registry) {
    thread_ = std::jthread([this](const std::stop_token& stop) { Run(stop); });
  }

  ~Follower() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  // Writes the server's devices into the registry when they changed since
  // the last time. Any thread. It asks the server over the follower's own
  // connection: a connection per look would make a client appear and vanish
  // in every mixer twice a second. Before that connection is up there is
  // nothing to do: the follower mirrors as soon as it has connected.
  void MirrorNow() {
    std::shared_ptr<Connection> connection;
    {
      const std::lock_guard lock(connection_mutex_);
      connection = connection_;
    }
    if (!connection || !connection->good()) return;
    std::vector<SinkInfo> sinks;
    std::string default_sink;
    std::string error;
    if (!ReadSinks(*connection, sinks, default_sink, error)) return;
    std::vector<std::string> names;
    for (const SinkInfo& sink : sinks) names.push_back(sink.name);
    const std::lock_guard lock(mirror_mutex_);
    if (names == mirrored_) return;
    if (MirrorRenderDevices(registry_, sinks)) {
      mirrored_ = std::move(names);
    } else {
      Log("the audio devices could not be written to the registry");
    }
  }

 private:
  static void OnEvent(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
    auto* follower = static_cast<Follower*>(self);
    {
      const std::lock_guard lock(follower->wake_mutex_);
      follower->event_ = true;
    }
    follower->wake_.notify_all();
  }

  void Run(const std::stop_token& stop) {
    std::shared_ptr<Connection> connection;
    std::string last_error;
    while (!stop.stop_requested()) {
      if (!connection || !connection->good()) {
        {
          const std::lock_guard lock(connection_mutex_);
          connection_.reset();
        }
        connection = std::make_shared<Connection>("nimbo-follower");
        if (connection->ready()) {
          const Connection::Lock lock(*connection);
          pa_context_set_subscribe_callback(connection->context(), &Follower::OnEvent, this);
          const auto mask =
              static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
          pa_operation* op = pa_context_subscribe(connection->context(), mask, nullptr, nullptr);
          if (op != nullptr) pa_operation_unref(op);
        }
        const std::lock_guard lock(connection_mutex_);
        connection_ = connection;
      }
      if (connection->good()) {
        MirrorNow();
        FilterChange change;
        std::string error;
        const platform::EngineTarget target = CurrentTarget(registry_);
        if (!ApplyFilterSinks(*connection, registry_, &target, change, error) && error != last_error) {
          Log("the engine could not follow the audio devices: " + error);
        }
        last_error = error;
        for (const std::string& device : change.loaded) Log("engine in front of " + device);
        for (const std::string& device : change.unloaded) Log("engine taken from " + device);
      }
      std::unique_lock lock(wake_mutex_);
      wake_.wait_for(lock, stop, kFollowInterval, [this] { return event_; });
      event_ = false;
    }
    {
      const std::lock_guard lock(connection_mutex_);
      connection_.reset();
    }
    if (connection && connection->ready()) {
      const Connection::Lock lock(*connection);
      pa_context_set_subscribe_callback(connection->context(), nullptr, nullptr);
    }
  }

  platform::Registry& registry_;
  std::mutex connection_mutex_;
  std::shared_ptr<Connection> connection_;
  std::mutex mirror_mutex_;
  std::vector<std::string> mirrored_;
  std::mutex wake_mutex_;
  std::condition_variable_any wake_;
  bool event_ = false;
  std::jthread thread_;
};

// The engine's place in the sound server for this process: the follower
// while the engine is in.
class EngineInServer {
 public:
  static EngineInServer& Instance() {
    static EngineInServer host;
    return host;
  }

  // Without a sound server there is no audio path to leave.
  bool Disengage() {
    const std::lock_guard lock(mutex_);
    Connection connection("nimbo");
    if (connection.ready()) TakeOutLocked(connection);
    return true;
  }

  platform::EngageResult Engage(const platform::AudioEngineHost::StopRequested& stop) {
    const std::lock_guard lock(mutex_);
    switch (StartServerLocked(stop)) {
      case ServerStart::kUp:
        break;
      case ServerStart::kStopped:
        return platform::EngageResult::kNotYet;
      case ServerStart::kFailed:
        return platform::EngageResult::kUnavailable;
    }
    Connection connection("nimbo");
    if (!connection.ready()) return platform::EngageResult::kUnavailable;
    PutInLocked(connection);
    return platform::EngageResult::kEngaged;
  }

  platform::LaunchResult Restart() {
    const std::lock_guard lock(mutex_);
    Connection connection("nimbo");
    if (!connection.ready()) {
      Log("the audio service cannot be restarted: no sound server answers (" + connection.error() + ")");
      return platform::LaunchResult::kNotFound;
    }
    TakeOutLocked(connection);
    PutInLocked(connection);
    return platform::LaunchResult::kStarted;
  }

  // The sound server has no dependents of ours: leaving with them is
  // leaving, done here and now. kNotFound when no server answers.
  platform::LaunchResult LeaveWithDependents() {
    const std::lock_guard lock(mutex_);
    Connection connection("nimbo");
    if (!connection.ready()) return platform::LaunchResult::kNotFound;
    TakeOutLocked(connection);
    return platform::LaunchResult::kStarted;
  }

  bool Following() {
    const std::lock_guard lock(mutex_);
    return follower_ != nullptr;
  }

  void TakeOutLeftovers() {
    const std::lock_guard lock(mutex_);
    // The engine this run put in is not a leftover.
    if (follower_) return;
    Connection connection("nimbo");
    if (!connection.ready()) return;
    std::vector<FilterSink> filters;
    std::string error;
    if (ListFilterSinks(connection, filters, error) && !filters.empty()) {
      Log("filter sinks left by an earlier run are taken out");
    }
    TakeOutLocked(connection);
  }

  void MirrorWhileEngaged() {
    const std::lock_guard lock(mutex_);
    if (follower_) follower_->MirrorNow();
  }

 private:
  void TakeOutLocked(Connection& connection) {
    follower_.reset();
    FilterChange change;
    std::string error;
    if (!ApplyFilterSinks(connection, RegistryLocked(), nullptr, change, error)) {
      Log("the engine could not leave the audio path: " + error);
    }
    for (const std::string& device : change.unloaded) Log("engine taken from " + device);
  }

  platform::Registry& RegistryLocked() {
    if (g_registry != nullptr) return *g_registry;
    if (!own_registry_) own_registry_ = std::make_unique<posix::PosixRegistry>();
    return *own_registry_;
  }

  void PutInLocked(Connection& connection) {
    platform::Registry& registry = RegistryLocked();
    FilterChange change;
    std::string error;
    const platform::EngineTarget target = CurrentTarget(registry);
    if (!ApplyFilterSinks(connection, registry, &target, change, error)) {
      Log("the engine could not enter the audio path: " + error);
    }
    for (const std::string& device : change.loaded) Log("engine in front of " + device);
    // Follow device changes only while some device runs the engine: one
    // just given it counts even before the server lists its filter sink
    // (PipeWire's pulse server may list a new sink a moment after loading
    // its module).
    std::vector<FilterSink> filters;
    if (!change.loaded.empty() || (ListFilterSinks(connection, filters, error) && !filters.empty())) {
      if (!follower_) follower_ = std::make_unique<Follower>(registry);
    } else {
      follower_.reset();
    }
  }

  enum class ServerStart { kUp, kStopped, kFailed };

  // The user's sound server is left as it is when it answers; otherwise its
  // start command runs and the server is waited for.
  ServerStart StartServerLocked(const platform::AudioEngineHost::StopRequested& stop) {
    if (ServerAnswers()) return ServerStart::kUp;
    const std::string command = Setting("NIMBO_AUDIO_SERVICE_START", "pulseaudio --start");
    if (RunCommandLine(command) != 0) {
      Log("the sound server could not be started with: " + command);
      return ServerStart::kFailed;
    }
    const auto end = std::chrono::steady_clock::now() + kServerStartWait;
    while (std::chrono::steady_clock::now() < end) {
      if (ServerAnswers()) return ServerStart::kUp;
      if (stop && stop()) return ServerStart::kStopped;
      std::this_thread::sleep_for(100ms);
    }
    return ServerStart::kFailed;
  }

  std::mutex mutex_;
  // Before the follower, which uses it, so it is destroyed after it.
  std::unique_ptr<posix::PosixRegistry> own_registry_;
  std::unique_ptr<Follower> follower_;
};

}  // namespace

void SetAudioServiceRegistry(platform::Registry* registry) { g_registry = registry; }

void SetEngineTargetProvider(platform::EngineTargetProvider provider) {
  const std::lock_guard lock(g_provider_mutex);
  g_provider = std::move(provider);
}

void TakeOutLeftoverFilterSinks() { EngineInServer::Instance().TakeOutLeftovers(); }

void MirrorDevicesWhileEngaged() { EngineInServer::Instance().MirrorWhileEngaged(); }

platform::LaunchResult PulseEngineHost::LeaveWithDependents() { return EngineInServer::Instance().LeaveWithDependents(); }

bool PulseEngineHost::Disengage(const StopRequested&) { return EngineInServer::Instance().Disengage(); }

platform::EngageResult PulseEngineHost::Engage(const StopRequested& stop) {
  return EngineInServer::Instance().Engage(stop);
}

platform::LaunchResult PulseEngineHost::Restart() { return EngineInServer::Instance().Restart(); }

bool PulseEngineHost::Engaged() { return EngineInServer::Instance().Following(); }

}  // namespace nimbo::pulse
