// The sound boost's soak on a private PulseAudio daemon (not in CI).
//
//   build-rel/bin/pulse_soak [seconds] [report file] [reference]   default 3600 s
//
// With "reference" as the third argument the engine is left out (no filter
// sinks, nothing follows): the same tone, rewrites and devices, for the
// underruns and memory a busy machine gives without the sound boost.
//
// This program plays the launcher's part of the sound path, with the same
// code: the engine put into the audio path as the audio-service restart
// does (a filter sink running MivexEqualizer.so in front of each device),
// the follower that keeps it so, and the configuration rewritten every
// 100 ms as the sound boost page's sliders do. A stream of its own plays a
// tone through the filter sinks the whole time. Every minute a device is
// added (the registry names the engine on it, as the refresh does) and
// removed half a minute later. Every 10 s it notes the daemon's and its
// own resident memory and open files, the daemon's clients and the
// underruns the daemon reported to the stream; at the end it prints the
// growth from the end of the first minute to the last sample.
#include <pulse/pulseaudio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/posix/posix_process.h"
#include "platform/posix/posix_registry.h"
#include "platform/posix/posix_util.h"
#include "platform/pulse/device_mirror.h"
#include "platform/pulse/pulse_audio.h"
#include "platform/pulse/pulse_service.h"
#include "platform/text.h"
#include "platform/shell.h"
#include "platform/types.h"
#include "soundboost/engine_target.h"
#include "support/registry_strings.h"

using nimbo::testing::PutRegistryString;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPreMix = "{EACD2258-FCAC-4FF4-B36D-419E924A6D79}";
constexpr const char* kPostMix = "{EC1CC9CE-FAED-4822-828A-82A81A6F018F}";
constexpr const char* kFx = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d}";

int Run(std::vector<std::string> argv) {
  const char* path = std::getenv("PATH");
  const auto program =
      nimbo::posix::FindProgram(argv.at(0), path ? std::optional<std::string>(path) : std::nullopt);
  if (!program) return -1;
  return nimbo::posix::RunProcessSteps({nimbo::posix::ProcessStep{*program, std::move(argv)}}, {}, true).value_or(-1);
}

std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

void NameEngineOn(nimbo::platform::Registry& registry, const std::string& device) {
  const std::string fx = std::string(nimbo::pulse::kRenderKey) + "\\" + nimbo::pulse::DeviceGuidForSink(device) +
                         "\\FxProperties";
  PutRegistryString(registry, nimbo::platform::RegRoot::LocalMachine, fx, std::string(kFx) + ",1", kPreMix);
  PutRegistryString(registry, nimbo::platform::RegRoot::LocalMachine, fx, std::string(kFx) + ",2", kPostMix);
}

long KiB(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

long OpenFiles(pid_t pid) {
  std::error_code ec;
  long n = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}

// A tone played on the default sink (the filter sink while the boost is on)
// that counts the underruns the server reports.
class Tone {
 public:
  Tone() {
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "nimbo-soak-tone");
    pa_context_set_state_callback(context_, [](pa_context*, void* l) {
      pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0);
    }, loop_);
    pa_threaded_mainloop_start(loop_);
    pa_threaded_mainloop_lock(loop_);
    pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    while (pa_context_get_state(context_) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      pa_threaded_mainloop_wait(loop_);
    }
    if (pa_context_get_state(context_) == PA_CONTEXT_READY) {
      const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
      stream_ = pa_stream_new(context_, "tone", &spec, nullptr);
      pa_stream_set_write_callback(stream_, &Tone::OnWrite, this);
      pa_stream_set_underflow_callback(stream_, [](pa_stream*, void* self) {
        static_cast<Tone*>(self)->underruns_.fetch_add(1);
      }, this);
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<std::uint32_t>(-1);
      attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(50000, &spec));
      attr.prebuf = static_cast<std::uint32_t>(-1);
      attr.minreq = static_cast<std::uint32_t>(-1);
      attr.fragsize = static_cast<std::uint32_t>(-1);
      pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
    }
    pa_threaded_mainloop_unlock(loop_);
  }
  ~Tone() {
    pa_threaded_mainloop_stop(loop_);
    if (stream_ != nullptr) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
  }
  long underruns() const { return underruns_.load(); }

  // The server's client count, asked over this connection.
  long Clients() {
    struct Count {
      pa_threaded_mainloop* loop;
      long n = 0;
      bool done = false;
    } count{loop_};
    pa_threaded_mainloop_lock(loop_);
    pa_operation* op = pa_context_get_client_info_list(
        context_,
        [](pa_context*, const pa_client_info* info, int eol, void* data) {
          auto* c = static_cast<Count*>(data);
          if (eol != 0) {
            c->done = true;
          } else if (info != nullptr) {
            ++c->n;
          }
          pa_threaded_mainloop_signal(c->loop, 0);
        },
        &count);
    while (op != nullptr && pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    if (op != nullptr) pa_operation_unref(op);
    pa_threaded_mainloop_unlock(loop_);
    return count.done ? count.n : -1;
  }

 private:
  static void OnWrite(pa_stream* stream, std::size_t bytes, void* data) {
    auto* self = static_cast<Tone*>(data);
    void* buffer = nullptr;
    if (pa_stream_begin_write(stream, &buffer, &bytes) < 0 || buffer == nullptr) return;
    auto* samples = static_cast<float*>(buffer);
    const std::size_t frames = bytes / (2 * sizeof(float));
    for (std::size_t i = 0; i < frames; ++i) {
      const float v = 0.05f * static_cast<float>(std::sin(self->phase_));
      self->phase_ += 2.0 * M_PI * 2000.0 / 48000.0;
      if (self->phase_ > 2.0 * M_PI) self->phase_ -= 2.0 * M_PI;
      samples[2 * i] = v;
      samples[2 * i + 1] = v;
    }
    pa_stream_write(stream, buffer, frames * 2 * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  double phase_ = 0.0;
  std::atomic<long> underruns_{0};
};

struct Sample {
  double t;
  long server_rss, server_fds, clients, own_rss, own_fds, underruns;
  int filter_sinks;
};

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 3600;
  const std::string report_path = argc > 2 ? argv[2] : "";
  const bool reference = argc > 3 && std::string(argv[3]) == "reference";
  const fs::path dir = fs::temp_directory_path() / ("nimbo-soak-" + std::to_string(::getpid()));
  fs::create_directories(dir / "run" / "pulse");
  fs::create_directories(dir / "config");
  ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  ::setenv("PULSE_RUNTIME_PATH", (dir / "run" / "pulse").c_str(), 1);
  ::setenv("PULSE_STATE_PATH", (dir / "state").c_str(), 1);
  ::setenv("NIMBO_REGISTRY", (dir / "registry.dat").c_str(), 1);
  ::unsetenv("PULSE_SERVER");

  // The engine's registration as the installation leaves it.
  nimbo::posix::PosixRegistry registry{dir / "registry.dat"};
  PutRegistryString(registry, nimbo::platform::RegRoot::ClassesRoot,
                    std::string("CLSID\\") + kPreMix + "\\InprocServer32", "", NIMBO_ENGINE_LIBRARY);
  PutRegistryString(registry, nimbo::platform::RegRoot::LocalMachine, "SOFTWARE\\MivexEqualizer", "ConfigPath",
                    (dir / "config").string());
  std::ofstream(dir / "config" / "config.txt") << "Include: equalizer.txt\r\n";
  std::ofstream(dir / "config" / "equalizer.txt") << "Preamp: 0 DB\r\n";
  for (const char* device : {"nimbo_a", "nimbo_b"}) NameEngineOn(registry, device);

  std::ofstream(dir / "soak.pa") << "load-module module-device-restore\n"
                                    "load-module module-stream-restore\n"
                                    "load-module module-default-device-restore\n"
                                    "load-module module-null-sink sink_name=nimbo_a\n"
                                    "load-module module-null-sink sink_name=nimbo_b\n"
                                    "load-module module-native-protocol-unix auth-anonymous=1\n";
  const std::string start = "pulseaudio --start -n --exit-idle-time=-1 --log-level=warning --log-target=file:" +
                            (dir / "daemon.log").string() + " -F " + (dir / "soak.pa").string();
  if (Run(nimbo::platform::ParseWindowsArguments(start)) != 0) {
    std::fprintf(stderr, "the private PulseAudio daemon did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(500ms);
  const pid_t server = static_cast<pid_t>(std::atol(Capture("cat '" + (dir / "run" / "pulse" / "pid").string() + "'").c_str()));
  Run({"pactl", "set-default-sink", "nimbo_a"});

  nimbo::pulse::SetAudioServiceRegistry(&registry);
  nimbo::pulse::SetEngineTargetProvider(&nimbo::soundboost::EngineTargetFromRegistry);
  if (!reference && nimbo::pulse::PulseEngineHost().Restart() != nimbo::platform::LaunchResult::kStarted) {
    std::fprintf(stderr, "the engine did not enter the audio path\n");
    return 1;
  }
  Tone tone;

  std::vector<Sample> samples;
  const auto begin = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
  int rewrites = 0;
  int devices_added = 0;
  std::string extra_module;
  double next_sample = 0.0;
  std::printf("%8s %12s %10s %8s %12s %9s %9s %7s\n", "t (s)", "server KiB", "server fd", "clients", "soak KiB",
              "soak fd", "underrun", "filters");
  while (elapsed() < seconds) {
    // The page's slider: a rewrite every 100 ms, written beside and renamed.
    {
      std::ostringstream text;
      text << "Device: all\r\nChannel: all\r\nPreamp: " << (rewrites % 13) - 6 << " DB\r\n";
      for (int band = 1; band <= 13; ++band) {
        text << "Filter " << band << ": ON PK Fc " << 20 * (1 << (band % 10)) << " Hz Gain "
             << ((rewrites + band) % 9) - 4 << " dB Q 1.41\r\n";
      }
      std::ofstream(dir / "config" / "equalizer.tmp") << text.str();
      fs::rename(dir / "config" / "equalizer.tmp", dir / "config" / "equalizer.txt");
      ++rewrites;
    }
    // A device every minute, gone half a minute later.
    const int minute = static_cast<int>(elapsed()) / 60;
    const int second = static_cast<int>(elapsed()) % 60;
    if (extra_module.empty() && second < 30 && minute >= devices_added) {
      const std::string name = "nimbo_soak_" + std::to_string(devices_added);
      NameEngineOn(registry, name);
      extra_module = Capture("pactl load-module module-null-sink sink_name=" + name);
      ++devices_added;
    } else if (!extra_module.empty() && second >= 30) {
      Run({"pactl", "unload-module", extra_module});
      extra_module.clear();
    }
    if (elapsed() >= next_sample) {
      next_sample += 10.0;
      Sample s{elapsed(), KiB(server, "VmRSS:"), OpenFiles(server), tone.Clients(), KiB(::getpid(), "VmRSS:"),
               OpenFiles(::getpid()), tone.underruns(), 0};
      const std::string sinks = Capture("pactl list short sinks");
      for (std::size_t at = sinks.find("mivex_eq."); at != std::string::npos; at = sinks.find("mivex_eq.", at + 1)) {
        ++s.filter_sinks;
      }
      samples.push_back(s);
      std::printf("%8.0f %12ld %10ld %8ld %12ld %9ld %9ld %7d\n", s.t, s.server_rss, s.server_fds, s.clients,
                  s.own_rss, s.own_fds, s.underruns, s.filter_sinks);
      std::fflush(stdout);
      if (::kill(server, 0) != 0) {
        std::fprintf(stderr, "the daemon is gone\n");
        break;
      }
    }
    std::this_thread::sleep_for(100ms);
  }

  // The close: the engine leaves the audio path.
  nimbo::pulse::SetAudioServiceRegistry(nullptr);
  nimbo::platform::Registry* none = nullptr;
  (void)none;
  {
    // Nothing names the engine any more.
    for (const std::string sink : {"nimbo_a", "nimbo_b"}) {
      nimbo::platform::Registry::Key key = 0;
      const std::string fx = std::string(nimbo::pulse::kRenderKey) + "\\" + nimbo::pulse::DeviceGuidForSink(sink) +
                             "\\FxProperties";
      if (registry.OpenKey(nimbo::platform::RegRoot::LocalMachine, fx, nimbo::platform::reg_access::kSetValue, key) ==
          nimbo::platform::win_error::kSuccess) {
        registry.DeleteValue(key, std::string(kFx) + ",1");
        registry.DeleteValue(key, std::string(kFx) + ",2");
        registry.CloseKey(key);
      }
    }
    nimbo::pulse::SetAudioServiceRegistry(&registry);
    if (!reference) nimbo::pulse::PulseEngineHost().Restart();
  }

  std::ostringstream summary;
  summary << "pulse_soak" << (reference ? " (reference, no engine)" : "") << ": " << static_cast<long>(elapsed()) << " s, " << rewrites << " configuration rewrites, "
          << devices_added << " devices added and removed\n";
  if (samples.size() >= 2) {
    const Sample& first = samples.size() > 6 ? samples[6] : samples.front();  // after the first minute
    const Sample& last = samples.back();
    summary << "from t=" << first.t << " s to t=" << last.t << " s:\n"
            << "  server resident memory " << first.server_rss << " -> " << last.server_rss << " KiB ("
            << (last.server_rss - first.server_rss) << ")\n"
            << "  server open files " << first.server_fds << " -> " << last.server_fds << "\n"
            << "  server clients " << first.clients << " -> " << last.clients << "\n"
            << "  soak (launcher part) resident memory " << first.own_rss << " -> " << last.own_rss << " KiB ("
            << (last.own_rss - first.own_rss) << ")\n"
            << "  soak open files " << first.own_fds << " -> " << last.own_fds << "\n"
            << "  underruns reported by the server: " << last.underruns << " in all, "
            << (last.underruns - first.underruns) << " after the first minute\n";
  }
  std::fputs(summary.str().c_str(), stdout);
  if (!report_path.empty()) std::ofstream(report_path) << summary.str();
  Run({"pulseaudio", "--kill"});
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
