// The PulseAudio backend against a daemon of the test's own: endpoints and
// the default one, default-device changes on libpulse's thread, the engine's
// host (engaging and disengaging the engine), and the registry mirror of the
// sinks.
#include <gtest/gtest.h>
#include <pulse/ext-stream-restore.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <sstream>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/fake/fake_registry.h"
#include "platform/pulse/device_mirror.h"
#include "platform/pulse/filter_sinks.h"
#include "platform/pulse/pulse_audio.h"
#include "platform/command_line.h"
#include "platform/posix/posix_process.h"
#include "platform/posix/posix_registry.h"
#include "platform/posix/posix_util.h"
#include "platform/pulse/pulse_connection.h"
#include "support/real_system.h"
#include "platform/pulse/pulse_service.h"
#include "soundboost/engine_target.h"
#include "support/registry_strings.h"

extern char** environ;

namespace nimbo::pulse {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The sound boost's rules decide where the engine goes, as in the program.
class EngineRules : public ::testing::Environment {
 public:
  void SetUp() override { SetEngineTargetProvider(&soundboost::EngineTargetFromRegistry); }
  void TearDown() override { SetEngineTargetProvider(nullptr); }
};
::testing::Environment* const kEngineRules = ::testing::AddGlobalTestEnvironment(new EngineRules);

// Runs a program found in PATH with its arguments and waits: its exit code,
// or -1 when it could not be run.
int RunAndWait(std::vector<std::string> argv) {
  const char* path = std::getenv("PATH");
  const auto program = posix::FindProgram(argv.at(0), path ? std::optional<std::string>(path) : std::nullopt);
  if (!program) return -1;
  return posix::RunProcessSteps({posix::ProcessStep{*program, std::move(argv)}}, {}, true).value_or(-1);
}

bool HavePulseaudio() { return RunAndWait({"pulseaudio", "--version"}) == 0; }

template <typename F>
bool Eventually(F condition, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// One private daemon for the whole suite, with two null sinks.
class PulseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HavePulseaudio()) return;
    dir_ = new fs::path(fs::temp_directory_path() / ("nimbo-pulse-" + std::to_string(::getpid())));
    fs::create_directories(*dir_ / "pulse");
    std::ofstream(*dir_ / "test.pa")
        << "load-module module-null-sink sink_name=nimbo_a sink_properties=device.description=Speakers_A\n"
        << "load-module module-null-sink sink_name=nimbo_b sink_properties=device.description=Headset_B\n"
        << "load-module module-native-protocol-unix auth-anonymous=1\n";
    ::setenv("XDG_RUNTIME_DIR", dir_->c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", (*dir_ / "pulse").c_str(), 1);
    // Clients find the daemon through the runtime path; a PULSE_SERVER
    // setting would make the daemon refuse to start.
    ::unsetenv("PULSE_SERVER");
    const std::string start = "pulseaudio --start -n --exit-idle-time=-1 --log-target=file:" +
                              (*dir_ / "daemon.log").string() + " -F " + (*dir_ / "test.pa").string();
    ::setenv("NIMBO_AUDIO_SERVICE_START", start.c_str(), 1);
    started_ = RunAndWait(platform::ParseWindowsArguments(start)) == 0;
  }

  static void TearDownTestSuite() {
    if (dir_ == nullptr) return;
    RunAndWait({"pulseaudio", "--kill"});
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (!HavePulseaudio()) GTEST_SKIP() << "pulseaudio is not installed";
    ASSERT_TRUE(started_) << "the private PulseAudio daemon did not start";
    std::vector<SinkInfo> sinks;
    std::string default_sink;
    std::string error;
    ASSERT_TRUE(Eventually([&] { return ReadSinks(sinks, default_sink, error) && sinks.size() == 2; }))
        << error;
    ASSERT_EQ(RunAndWait({"pactl", "set-default-sink", "nimbo_a"}), 0);
  }

  static fs::path* dir_;
  static bool started_;
};

fs::path* PulseTest::dir_ = nullptr;
bool PulseTest::started_ = false;

TEST(PulseIds, EndpointIdsAreStableGuidsPerSinkName) {
  const std::string a = EndpointIdForSink("alsa_output.pci-0000_00_1f.3.analog-stereo");
  EXPECT_EQ(a, EndpointIdForSink("alsa_output.pci-0000_00_1f.3.analog-stereo"));
  EXPECT_NE(a, EndpointIdForSink("alsa_output.usb-headset"));
  ASSERT_EQ(a.size(), std::string("{0.0.0.00000000}.{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}").size());
  EXPECT_EQ(a.substr(0, 18), "{0.0.0.00000000}.{");
  EXPECT_EQ(a.back(), '}');
  EXPECT_EQ(a.substr(17), DeviceGuidForSink("alsa_output.pci-0000_00_1f.3.analog-stereo"));
}

TEST_F(PulseTest, ListsTheSinksAsActiveEndpointsWithTheDefaultOne) {
  PulseAudioEndpoints audio;
  std::vector<platform::AudioEndpoint> endpoints;
  ASSERT_EQ(audio.EnumActiveRenderEndpoints(endpoints), platform::hresult::kOk);
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0].id, EndpointIdForSink("nimbo_a"));
  EXPECT_EQ(endpoints[0].friendly_name, "Speakers_A");
  EXPECT_EQ(endpoints[1].friendly_name, "Headset_B");
  std::string id;
  ASSERT_EQ(audio.GetDefaultEndpoint(platform::DataFlow::Render, platform::DeviceRole::Multimedia, id),
            platform::hresult::kOk);
  EXPECT_EQ(id, EndpointIdForSink("nimbo_a"));
  EXPECT_NE(audio.GetDefaultEndpoint(platform::DataFlow::Capture, platform::DeviceRole::Multimedia, id),
            platform::hresult::kOk);
}

class RecordingClient final : public platform::AudioNotificationClient {
 public:
  std::int32_t OnDeviceStateChanged(const std::string&, std::uint32_t) override { return platform::hresult::kNotImpl; }
  std::int32_t OnDeviceAdded(const std::string&) override { return platform::hresult::kNotImpl; }
  std::int32_t OnDeviceRemoved(const std::string&) override { return platform::hresult::kNotImpl; }
  std::int32_t OnPropertyValueChanged(const std::string&) override { return platform::hresult::kNotImpl; }
  std::int32_t OnDefaultDeviceChanged(platform::DataFlow flow, platform::DeviceRole role,
                                      const std::string& id) override {
    std::lock_guard lock(mutex);
    calls.push_back({flow, role, id, std::this_thread::get_id()});
    return platform::hresult::kOk;
  }
  struct Call {
    platform::DataFlow flow;
    platform::DeviceRole role;
    std::string id;
    std::thread::id thread;
  };
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
  std::mutex mutex;
  std::vector<Call> calls;
};

TEST_F(PulseTest, DefaultSinkChangesArriveOnAnotherThreadUntilUnregistered) {
  PulseAudioEndpoints audio;
  RecordingClient client;
  ASSERT_EQ(audio.RegisterNotificationClient(&client), platform::hresult::kOk);
  EXPECT_NE(audio.RegisterNotificationClient(&client), platform::hresult::kOk) << "registered twice";
  ASSERT_EQ(RunAndWait({"pactl", "set-default-sink", "nimbo_b"}), 0);
  ASSERT_TRUE(Eventually([&] { return client.Count() >= 3; }));
  {
    std::lock_guard lock(client.mutex);
    for (const auto& call : client.calls) {
      EXPECT_EQ(call.flow, platform::DataFlow::Render);
      EXPECT_EQ(call.id, EndpointIdForSink("nimbo_b"));
      EXPECT_NE(call.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(client.calls[1].role, platform::DeviceRole::Multimedia);
  }
  ASSERT_EQ(audio.UnregisterNotificationClient(&client), platform::hresult::kOk);
  const std::size_t before = client.Count();
  ASSERT_EQ(RunAndWait({"pactl", "set-default-sink", "nimbo_a"}), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(client.Count(), before);
}

// --- the engine in the audio path -------------------------------------------

constexpr const char* kPreMix = "{EACD2258-FCAC-4FF4-B36D-419E924A6D79}";
constexpr const char* kPostMix = "{EC1CC9CE-FAED-4822-828A-82A81A6F018F}";
constexpr const char* kFx = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d}";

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

// The names in the second column of a "pactl list short" listing.
std::vector<std::string> ShortNames(const std::string& what) {
  std::vector<std::string> names;
  std::istringstream lines(Capture("pactl list short " + what));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string index;
    std::string name;
    if (fields >> index >> name) names.push_back(name);
  }
  return names;
}

bool HasSink(const std::string& name) {
  const auto sinks = ShortNames("sinks");
  return std::find(sinks.begin(), sinks.end(), name) != sinks.end();
}

std::string DefaultSink() { return Capture("pactl get-default-sink"); }

// The sink name the stream of process `pid` plays on ("" when it has none).
std::string StreamSink(pid_t pid) {
  const std::string index = Capture(
      "pactl list sink-inputs | awk '/^Sink Input/ {sink=\"\"} /^\\tSink:/ {sink=$2} "
      "/application.process.id = \"" + std::to_string(pid) + "\"/ {print sink; exit}'");
  if (index.empty()) return "";
  return Capture("pactl list short sinks | awk '$1 == " + index + " {print $2}'");
}

std::string FxPath(const std::string& sink) {
  return std::string(kRenderKey) + "\\" + DeviceGuidForSink(sink) + "\\FxProperties";
}

void SeedEngine(fake::FakeRegistry& registry, const std::vector<std::string>& devices) {
  registry.SeedString(platform::RegRoot::ClassesRoot, std::string("CLSID\\") + kPreMix + "\\InprocServer32", "",
                      NIMBO_ENGINE_LIBRARY);
  for (const std::string& device : devices) {
    registry.SeedString(platform::RegRoot::LocalMachine, FxPath(device), std::string(kFx) + ",1", kPreMix);
    registry.SeedString(platform::RegRoot::LocalMachine, FxPath(device), std::string(kFx) + ",2", kPostMix);
  }
}

void ForgetEngine(fake::FakeRegistry& registry, const std::string& device) {
  platform::Registry::Key key = 0;
  if (registry.OpenKey(platform::RegRoot::LocalMachine, FxPath(device), platform::reg_access::kSetValue, key) !=
      platform::win_error::kSuccess) {
    return;
  }
  registry.DeleteValue(key, std::string(kFx) + ",1");
  registry.DeleteValue(key, std::string(kFx) + ",2");
  registry.CloseKey(key);
}

// A client stream playing silence until destroyed.
class Stream {
 public:
  // `client`: the application name the server (and its stream-restore
  // database) knows the stream by.
  // `device`: the sink the application asks for by name ("": the default).
  explicit Stream(const std::string& client = "pacat", const std::string& device = "") {
    const std::string name = "--client-name=" + client;
    const std::string sink = "--device=" + device;
    std::vector<const char*> argv = {"pacat", "--playback", "--raw", name.c_str()};
    if (!device.empty()) argv.push_back(sink.c_str());
    argv.push_back("/dev/zero");
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "pacat", nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0) pid_ = 0;
  }
  ~Stream() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

class EngineInAudioPath : public PulseTest {
 protected:
  void SetUp() override {
    PulseTest::SetUp();
    if (IsSkipped()) return;
    SetAudioServiceRegistry(&registry_);
  }
  void TearDown() override {
    // Whatever the test left: the engine out, the first device the default.
    fake::FakeRegistry nothing;
    SetAudioServiceRegistry(&nothing);
    host_.Restart();
    SetAudioServiceRegistry(nullptr);
  }
  fake::FakeRegistry registry_;
  PulseEngineHost host_;
};

TEST_F(EngineInAudioPath, DisengageAndEngagePutTheEngineInFrontOfTheDevicesThatNameItAndTakeItAway) {
  SeedEngine(registry_, {"nimbo_a"});
  Stream stream;
  ASSERT_TRUE(Eventually([&] { return StreamSink(stream.pid()) == "nimbo_a"; })) << "the stream did not start";
  ASSERT_EQ(host_.Restart(), platform::LaunchResult::kStarted);
  ASSERT_TRUE(host_.Engaged());
  ASSERT_TRUE(HasSink("mivex_eq.nimbo_a"));

  ASSERT_TRUE(host_.Disengage(nullptr));
  EXPECT_FALSE(host_.Engaged());
  EXPECT_FALSE(HasSink("mivex_eq.nimbo_a"));
  EXPECT_EQ(DefaultSink(), "nimbo_a");
  EXPECT_EQ(StreamSink(stream.pid()), "nimbo_a");
  EXPECT_TRUE(host_.Disengage(nullptr)) << "disengaging when out already";
  EXPECT_FALSE(HasSink("mivex_eq.nimbo_a"));

  ASSERT_EQ(host_.Engage(nullptr), platform::EngageResult::kEngaged);
  EXPECT_TRUE(HasSink("mivex_eq.nimbo_a"));
  EXPECT_FALSE(HasSink("mivex_eq.nimbo_b")) << "a device that does not name the engine got a filter sink";
  EXPECT_EQ(DefaultSink(), "mivex_eq.nimbo_a");
  EXPECT_EQ(StreamSink(stream.pid()), "mivex_eq.nimbo_a");
  EXPECT_TRUE(host_.Engaged());
  // Engaging when in already keeps one filter sink per device.
  EXPECT_EQ(host_.Engage(nullptr), platform::EngageResult::kEngaged);
  const auto sinks_engaged = ShortNames("sinks");
  EXPECT_EQ(std::count(sinks_engaged.begin(), sinks_engaged.end(), "mivex_eq.nimbo_a"), 1);
  EXPECT_TRUE(host_.Engaged());

  // The program keeps seeing the devices, not the filter sinks.
  std::vector<SinkInfo> sinks;
  std::string default_sink;
  std::string e;
  ASSERT_TRUE(ReadSinks(sinks, default_sink, e));
  ASSERT_EQ(sinks.size(), 2u);
  EXPECT_EQ(sinks[0].name, "nimbo_a");
  EXPECT_EQ(sinks[1].name, "nimbo_b");
  EXPECT_EQ(default_sink, "nimbo_a");
  PulseAudioEndpoints audio;
  std::string id;
  ASSERT_EQ(audio.GetDefaultEndpoint(platform::DataFlow::Render, platform::DeviceRole::Multimedia, id),
            platform::hresult::kOk);
  EXPECT_EQ(id, EndpointIdForSink("nimbo_a"));

  // A restart keeps one filter sink per device.
  EXPECT_EQ(host_.Restart(), platform::LaunchResult::kStarted);
  const auto sinks_now = ShortNames("sinks");
  EXPECT_EQ(std::count(sinks_now.begin(), sinks_now.end(), "mivex_eq.nimbo_a"), 1);

  // The teardown: nothing names the engine any more.
  ForgetEngine(registry_, "nimbo_a");
  EXPECT_EQ(host_.Restart(), platform::LaunchResult::kStarted);
  EXPECT_EQ(ShortNames("sinks"), (std::vector<std::string>{"nimbo_a", "nimbo_b"}));
  EXPECT_EQ(DefaultSink(), "nimbo_a");
  EXPECT_EQ(StreamSink(stream.pid()), "nimbo_a");
  const auto modules = ShortNames("modules");
  EXPECT_EQ(std::count(modules.begin(), modules.end(), "module-ladspa-sink"), 0);
  EXPECT_FALSE(host_.Engaged());
}

TEST_F(EngineInAudioPath, FilterSinksFollowDevicesThatComeAndGo) {
  SeedEngine(registry_, {"nimbo_a", "nimbo_b"});
  ASSERT_EQ(host_.Restart(), platform::LaunchResult::kStarted);
  ASSERT_TRUE(HasSink("mivex_eq.nimbo_a") && HasSink("mivex_eq.nimbo_b"));

  const std::string module = Capture(
      "pactl load-module module-null-sink sink_name=nimbo_c sink_properties=device.description=Extra_C");
  ASSERT_FALSE(module.empty());
  const std::string key = std::string(kRenderKey) + "\\" + DeviceGuidForSink("nimbo_c");
  // The new device reaches the registry, where the program's refresh finds it.
  ASSERT_TRUE(Eventually([&] { return registry_.GetDword(platform::RegRoot::LocalMachine, key, "DeviceState") == 1u; }));
  EXPECT_FALSE(HasSink("mivex_eq.nimbo_c"));
  // The refresh installs the engine on it; the filter sink follows.
  SeedEngine(registry_, {"nimbo_c"});
  ASSERT_TRUE(Eventually([&] { return HasSink("mivex_eq.nimbo_c"); }));
  // Chosen as the default, its filter sink becomes the default.
  ASSERT_EQ(RunAndWait({"pactl", "set-default-sink", "nimbo_c"}), 0);
  EXPECT_TRUE(Eventually([&] { return DefaultSink() == "mivex_eq.nimbo_c"; })) << DefaultSink();

  // Gone: it takes its filter sink with it and no other is left without a device.
  ASSERT_EQ(RunAndWait({"pactl", "unload-module", module}), 0);
  EXPECT_TRUE(Eventually([&] { return !HasSink("mivex_eq.nimbo_c"); }));
  EXPECT_TRUE(Eventually([&] { return registry_.GetDword(platform::RegRoot::LocalMachine, key, "DeviceState") == 8u; }));
  EXPECT_TRUE(HasSink("mivex_eq.nimbo_a") && HasSink("mivex_eq.nimbo_b"));
  EXPECT_TRUE(Eventually([&] { return IsFilterSink(DefaultSink()); })) << DefaultSink();
}

TEST_F(EngineInAudioPath, DisengagingTakesAwayFilterSinksAnEarlierRunLeftBehind) {
  // A run killed while the engine was in: its filter sink is still the default.
  const std::string args = "sink_name=mivex_eq.nimbo_b master=nimbo_b plugin=" + std::string(NIMBO_ENGINE_LIBRARY) +
                           " label=mivex_eq_2ch";
  ASSERT_FALSE(Capture("pactl load-module module-ladspa-sink " + args).empty());
  ASSERT_EQ(RunAndWait({"pactl", "set-default-sink", "mivex_eq.nimbo_b"}), 0);
  Stream stream;
  ASSERT_TRUE(Eventually([&] { return StreamSink(stream.pid()) == "mivex_eq.nimbo_b"; }));
  // The program never sees it as a device of its own.
  std::vector<SinkInfo> sinks;
  std::string default_sink;
  std::string e;
  ASSERT_TRUE(ReadSinks(sinks, default_sink, e));
  EXPECT_EQ(sinks.size(), 2u);
  EXPECT_EQ(default_sink, "nimbo_b");

  EXPECT_TRUE(host_.Disengage(nullptr));
  EXPECT_FALSE(HasSink("mivex_eq.nimbo_b"));
  EXPECT_EQ(DefaultSink(), "nimbo_b");
  EXPECT_EQ(StreamSink(stream.pid()), "nimbo_b");
  // Nothing names the engine: engaging puts no filter sink back.
  EXPECT_EQ(host_.Engage(nullptr), platform::EngageResult::kEngaged);
  EXPECT_FALSE(HasSink("mivex_eq.nimbo_b"));
  EXPECT_FALSE(host_.Engaged());
}

// The restart thread's first step (Windows' "net stop Audiosrv /y") comes
// before its own disengage: here it takes the engine out, and the disengage
// that follows finds it out, as the thread finds Audiosrv stopped on Windows.
TEST_F(EngineInAudioPath, LeavingWithTheDependentsTakesTheEngineOutBeforeTheDisengage) {
  SeedEngine(registry_, {"nimbo_a"});
  ASSERT_EQ(host_.Restart(), platform::LaunchResult::kStarted);
  ASSERT_TRUE(HasSink("mivex_eq.nimbo_a"));
  ASSERT_TRUE(host_.Engaged());

  EXPECT_EQ(host_.LeaveWithDependents(), platform::LaunchResult::kStarted);
  EXPECT_FALSE(HasSink("mivex_eq.nimbo_a"));
  EXPECT_FALSE(host_.Engaged());
  EXPECT_EQ(DefaultSink(), "nimbo_a");
  EXPECT_EQ(host_.LeaveWithDependents(), platform::LaunchResult::kStarted) << "a second leave";

  EXPECT_TRUE(host_.Disengage(nullptr));
  EXPECT_FALSE(HasSink("mivex_eq.nimbo_a"));
  EXPECT_EQ(host_.Engage(nullptr), platform::EngageResult::kEngaged);
  EXPECT_TRUE(HasSink("mivex_eq.nimbo_a"));
  EXPECT_TRUE(host_.Engaged());
}

// With no sound server to reach, and none that can be started, each intent
// says so in its own terms. The engine is out first: no follower thread of
// ours reads the environment while the test changes it.
TEST_F(EngineInAudioPath, WithoutASoundServerEachIntentReportsIt) {
  SeedEngine(registry_, {"nimbo_a"});
  ASSERT_TRUE(host_.Disengage(nullptr));
  ASSERT_FALSE(host_.Engaged());
  {
    const nimbo::testing::ScopedEnv nowhere("PULSE_SERVER", "unix:" + (*dir_ / "no-such-server").string());
    // The start command fails; there is no such command.
    for (const char* start_command : {"false", "nimbo-no-such-program --start"}) {
      const nimbo::testing::ScopedEnv start("NIMBO_AUDIO_SERVICE_START", std::string(start_command));
      EXPECT_EQ(host_.LeaveWithDependents(), platform::LaunchResult::kNotFound) << start_command;
      EXPECT_TRUE(host_.Disengage(nullptr)) << "no audio path to leave; " << start_command;
      EXPECT_EQ(host_.Restart(), platform::LaunchResult::kNotFound) << start_command;
      EXPECT_EQ(host_.Engage(nullptr), platform::EngageResult::kUnavailable) << start_command;
      EXPECT_FALSE(host_.Engaged()) << start_command;
    }
  }
  // The server that is there never saw any of it, and takes the engine now.
  EXPECT_FALSE(HasSink("mivex_eq.nimbo_a"));
  EXPECT_EQ(host_.Engage(nullptr), platform::EngageResult::kEngaged);
  EXPECT_TRUE(HasSink("mivex_eq.nimbo_a"));
  EXPECT_TRUE(host_.Engaged());
}

TEST(FilterSinks, NamesStandForTheirDevices) {
  EXPECT_EQ(FilterSinkFor("alsa_output.pci-0000_00_1f.3.analog-stereo"),
            "mivex_eq.alsa_output.pci-0000_00_1f.3.analog-stereo");
  EXPECT_TRUE(IsFilterSink("mivex_eq.nimbo_a"));
  EXPECT_FALSE(IsFilterSink("mivex_eq."));
  EXPECT_FALSE(IsFilterSink("nimbo_a"));
  EXPECT_FALSE(IsFilterSink("x.mivex_eq.nimbo_a"));
  EXPECT_EQ(RealSinkName("mivex_eq.nimbo_a"), "nimbo_a");
  EXPECT_EQ(RealSinkName("nimbo_a"), "nimbo_a");
  EXPECT_EQ(PluginLabelFor(2), "mivex_eq_2ch");
}

TEST(FilterSinks, TheLibraryHandedToTheServerIsTheFirstTheModuleArgumentsCarrySafely) {
  const std::string good = "/opt/nimbo/eq/MivexEqualizer.so";
  const std::string spaced = "/opt/nimbo/with space/MivexEqualizer.so";
  struct Case {
    std::vector<std::string> libraries;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{good}, good},
      {{spaced, good}, spaced},
      {{"/opt/quo\"te/MivexEqualizer.so", good}, good},
      {{"/opt/apo'strophe/MivexEqualizer.so", "/opt/back\\slash/MivexEqualizer.so"}, std::nullopt},
      {{"/opt/new\nline/MivexEqualizer.so"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UsableEngineLibrary(c.libraries), c.expected) << (c.libraries.empty() ? "" : c.libraries[0]);
  }

  // A device description is shown by mixers and never ends the argument.
  const std::string args =
      FilterModuleArguments("nimbo_a", "Speakers \"x' y\\=z", 2, "front-left,front-right", good);
  EXPECT_EQ(args, "sink_name=mivex_eq.nimbo_a master=nimbo_a channels=2 channel_map=front-left,front-right "
                  "sink_properties=\"device.description='Speakers x yz (MivexEqualizer)'\" plugin=\"" + good +
                  "\" label=mivex_eq_2ch");
  // A channel map that is not plain names is left out rather than passed on.
  EXPECT_EQ(FilterModuleArguments("nimbo_a", "A", 6, "front-left x=1", good).find("channel_map"), std::string::npos);
  EXPECT_NE(FilterModuleArguments("nimbo_a", "A", 6, "", good).find(" channels=6 "), std::string::npos);
}

TEST(DeviceMirror, WritesOneKeyPerSinkAndMarksVanishedOnesUnplugged) {
  fake::FakeRegistry registry;
  const std::vector<SinkInfo> both = {{"nimbo_a", "Speakers_A", "Null Output", 65536},
                                      {"nimbo_b", "헤드셋 B", "USB Audio", 65536}};
  ASSERT_TRUE(MirrorRenderDevices(registry, both));
  const std::string base = kRenderKey;
  const std::string a = base + "\\" + DeviceGuidForSink("nimbo_a");
  const std::string b = base + "\\" + DeviceGuidForSink("nimbo_b");
  EXPECT_EQ(registry.GetDword(platform::RegRoot::LocalMachine, a, "DeviceState"), 1u);
  EXPECT_EQ(registry.GetString(platform::RegRoot::LocalMachine, b + "\\Properties",
                               "{a45c254e-df1c-4efd-8020-67d146a850e0},2"),
            "헤드셋 B");
  EXPECT_EQ(registry.GetString(platform::RegRoot::LocalMachine, b + "\\Properties",
                               "{b3f8fa53-0004-438e-9003-51a46e139bfc},6"),
            "USB Audio");
  EXPECT_TRUE(registry.KeyExists(platform::RegRoot::LocalMachine, a + "\\FxProperties"));

  // An effect the program registered stays when the mirror runs again.
  registry.SeedString(platform::RegRoot::LocalMachine, a + "\\FxProperties",
                      "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1", "{EACD2258-FCAC-4FF4-B36D-419E924A6D79}");
  ASSERT_TRUE(MirrorRenderDevices(registry, {both[0]}));
  EXPECT_EQ(registry.GetDword(platform::RegRoot::LocalMachine, b, "DeviceState"), 8u);
  EXPECT_EQ(registry.GetDword(platform::RegRoot::LocalMachine, a, "DeviceState"), 1u);
  EXPECT_EQ(registry.GetString(platform::RegRoot::LocalMachine, a + "\\FxProperties",
                               "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1"),
            "{EACD2258-FCAC-4FF4-B36D-419E924A6D79}");
}

TEST(DeviceMirror, ReportsARefusedWrite) {
  fake::FakeRegistry registry;
  registry.RefuseWrites(platform::RegRoot::LocalMachine, kRenderKey);
  EXPECT_FALSE(MirrorRenderDevices(registry, {{"nimbo_a", "Speakers_A", "Null Output", 65536}}));
}


// --- the user's desktop: both sound servers, with their restore modules ------

// A sound server of the test's own, as a desktop session has it: PulseAudio
// with its restore modules (device, stream and default device), or PipeWire
// with WirePlumber and its pulse server on a private session bus. Two
// devices, nimbo_a and nimbo_b, and nimbo_a as the default.
class PrivateServer {
 public:
  explicit PrivateServer(std::string kind) : kind_(std::move(kind)) {}
  ~PrivateServer() { Stop(); }

  static bool Available(const std::string& kind) {
    if (kind == "pulseaudio") return HavePulseaudio();
    for (const char* program : {"pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon"}) {
      const char* path = std::getenv("PATH");
      if (!posix::FindProgram(program, path ? std::optional<std::string>(path) : std::nullopt)) return false;
    }
    return true;
  }

  // Starts it (a fresh state folder unless `keep_state`); false when it does
  // not answer.
  bool Start(bool keep_state = false) {
    if (dir_.empty()) {
      dir_ = fs::temp_directory_path() / ("nimbo-server-" + std::to_string(::getpid()) + "-" + kind_ + "-" +
                                          std::to_string(++serial_));
    }
    if (!keep_state) fs::remove_all(dir_);
    running_ = true;
    for (const char* sub : {"run/pulse", "home", "state", "config"}) fs::create_directories(dir_ / sub);
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", (dir_ / "run" / "pulse").c_str(), 1);
    ::setenv("PULSE_STATE_PATH", (dir_ / "state").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::unsetenv("PULSE_SERVER");
    if (kind_ == "pulseaudio") {
      std::ofstream(dir_ / "test.pa") << "load-module module-device-restore\n"
                                      << "load-module module-stream-restore\n"
                                      << "load-module module-default-device-restore\n"
                                      << "load-module module-null-sink sink_name=nimbo_a "
                                         "sink_properties=device.description=Speakers_A\n"
                                      << "load-module module-null-sink sink_name=nimbo_b "
                                         "sink_properties=device.description=Headset_B\n"
                                      << "load-module module-native-protocol-unix auth-anonymous=1\n";
      const std::string start = "pulseaudio --start -n --exit-idle-time=-1 --log-target=file:" +
                                (dir_ / "daemon.log").string() + " -F " + (dir_ / "test.pa").string();
      ::setenv("NIMBO_AUDIO_SERVICE_START", start.c_str(), 1);
      if (RunAndWait(platform::ParseWindowsArguments(start)) != 0) return false;
    } else {
      const std::string bus_file = (dir_ / "bus").string();
      Spawn({"sh", "-c", "exec dbus-daemon --session --nofork --nopidfile --print-address=1 > '" + bus_file + "'"});
      if (!Eventually([&] { return !Capture("head -1 '" + bus_file + "'").empty(); })) return false;
      ::setenv("DBUS_SESSION_BUS_ADDRESS", Capture("head -1 '" + bus_file + "'").c_str(), 1);
      Spawn({"sh", "-c", "exec pipewire > '" + (dir_ / "pipewire.log").string() + "' 2>&1"});
      if (!Eventually([&] { return fs::exists(dir_ / "run" / "pipewire-0"); })) return false;
      Spawn({"sh", "-c", "exec wireplumber > '" + (dir_ / "wireplumber.log").string() + "' 2>&1"});
      Spawn({"sh", "-c", "exec pipewire-pulse > '" + (dir_ / "pipewire-pulse.log").string() + "' 2>&1"});
      if (!Eventually([] { return RunAndWait({"pactl", "info"}) == 0; })) return false;
      for (const char* device : {"sink_name=nimbo_a sink_properties=device.description=Speakers_A",
                                 "sink_name=nimbo_b sink_properties=device.description=Headset_B"}) {
        if (Capture(std::string("pactl load-module module-null-sink ") + device).empty()) return false;
      }
    }
    if (!Eventually([] { return HasSink("nimbo_a") && HasSink("nimbo_b"); })) return false;
    // A session that comes back keeps the default its server saved.
    if (keep_state) return true;
    if (RunAndWait({"pactl", "set-default-sink", "nimbo_a"}) != 0) return false;
    return Eventually([] { return DefaultSink() == "nimbo_a"; });
  }

  // Ends it as a logout does.
  void Stop() {
    // Once stopped, the pulse clients below would make the runtime folder
    // again (the environment still names it) and leave it behind.
    if (!running_) return;
    running_ = false;
    if (kind_ == "pulseaudio") {
      RunAndWait({"pulseaudio", "--kill"});
      Eventually([] { return RunAndWait({"pactl", "info"}) != 0; }, 5s);
    }
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
      ::kill(*it, SIGTERM);
      int status = 0;
      ::waitpid(*it, &status, 0);
    }
    pids_.clear();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  void Remove() {
    Stop();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  const fs::path& dir() const { return dir_; }

 private:
  void Spawn(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0) pids_.push_back(pid);
  }

  static inline int serial_ = 0;
  std::string kind_;
  fs::path dir_;
  std::vector<pid_t> pids_;
  bool running_ = false;
};

// The sample format column of "pactl list short sinks" ("float32le 6ch 48000Hz")
// and the channel map of "pactl list sinks" for one sink.
std::string SinkSpec(const std::string& sink) {
  return Capture("pactl list short sinks | awk -F '\t' '$2 == \"" + sink + "\" {print $4}'");
}
std::string SinkChannelMap(const std::string& sink) {
  return Capture("pactl list sinks | awk '/^\tName: / {name=$2} /^\tChannel Map: / && name == \"" + sink +
                 "\" {print $3}'");
}

void SeedEngineIn(platform::Registry& registry, const std::vector<std::string>& devices) {
  const auto put = [&](platform::RegRoot root, const std::string& path, const std::string& name,
                       const std::string& value) {
    ASSERT_TRUE(nimbo::testing::PutRegistryString(registry, root, path, name, value)) << path << " " << name;
  };
  put(platform::RegRoot::ClassesRoot, std::string("CLSID\\") + kPreMix + "\\InprocServer32", "",
      NIMBO_ENGINE_LIBRARY);
  for (const std::string& device : devices) {
    put(platform::RegRoot::LocalMachine, FxPath(device), std::string(kFx) + ",1", kPreMix);
    put(platform::RegRoot::LocalMachine, FxPath(device), std::string(kFx) + ",2", kPostMix);
  }
}

class OnSoundServer : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!PrivateServer::Available(GetParam())) GTEST_SKIP() << GetParam() << " is not installed";
    ASSERT_TRUE(server_.Start()) << "the private " << GetParam() << " did not start";
    SetAudioServiceRegistry(&registry_);
  }
  void TearDown() override {
    fake::FakeRegistry nothing;
    SetAudioServiceRegistry(&nothing);
    PulseEngineHost().Restart();
    SetAudioServiceRegistry(nullptr);
    server_.Remove();
  }

  PrivateServer server_{GetParam()};
  fake::FakeRegistry registry_;
};

TEST_P(OnSoundServer, ASurroundDeviceGetsAFilterSinkWithItsChannelsInItsOrder) {
  const std::string map = "front-left,front-right,front-center,lfe,rear-left,rear-right";
  ASSERT_FALSE(Capture("pactl load-module module-null-sink sink_name=nimbo_surround channels=6 channel_map=" + map +
                       " sink_properties=device.description=Surround").empty());
  ASSERT_TRUE(Eventually([] { return HasSink("nimbo_surround"); }));
  ASSERT_EQ(SinkChannelMap("nimbo_surround"), map);
  SeedEngine(registry_, {"nimbo_surround", "nimbo_a"});
  ASSERT_EQ(PulseEngineHost().Restart(), platform::LaunchResult::kStarted);
  ASSERT_TRUE(Eventually([] { return HasSink("mivex_eq.nimbo_surround") && HasSink("mivex_eq.nimbo_a"); }));
  EXPECT_TRUE(Eventually([&] { return SinkChannelMap("mivex_eq.nimbo_surround") == map; }))
      << SinkSpec("mivex_eq.nimbo_surround") << " " << SinkChannelMap("mivex_eq.nimbo_surround");
  EXPECT_NE(SinkSpec("mivex_eq.nimbo_surround").find(" 6ch "), std::string::npos) << SinkSpec("mivex_eq.nimbo_surround");
  EXPECT_EQ(SinkChannelMap("mivex_eq.nimbo_a"), "front-left,front-right");
}

// A stream that follows the default plays through the filter sink while the
// boost is on and comes back without the server noting a device for its
// application: after the close it follows the default again.
TEST_P(OnSoundServer, StreamsThatFollowTheDefaultAreLeftUnboundAndTheDefaultGoesBack) {
  ASSERT_EQ(RunAndWait({"pactl", "set-default-sink", "nimbo_b"}), 0);
  ASSERT_TRUE(Eventually([] { return DefaultSink() == "nimbo_b"; }));
  SeedEngine(registry_, {"nimbo_a", "nimbo_b"});
  {
    Stream stream("nimbo-probe-app");
    ASSERT_TRUE(Eventually([&] { return StreamSink(stream.pid()) == "nimbo_b"; })) << "the stream did not start";
    ASSERT_EQ(PulseEngineHost().Restart(), platform::LaunchResult::kStarted);
    EXPECT_TRUE(Eventually([] { return DefaultSink() == "mivex_eq.nimbo_b"; })) << DefaultSink();
    EXPECT_TRUE(Eventually([&] { return StreamSink(stream.pid()) == "mivex_eq.nimbo_b"; })) << StreamSink(stream.pid());
    // Some time for a session manager to note what it would note.
    std::this_thread::sleep_for(1s);

    ForgetEngine(registry_, "nimbo_a");
    ForgetEngine(registry_, "nimbo_b");
    ASSERT_EQ(PulseEngineHost().Restart(), platform::LaunchResult::kStarted);
    EXPECT_TRUE(Eventually([] { return !HasSink("mivex_eq.nimbo_b") && !HasSink("mivex_eq.nimbo_a"); }));
    EXPECT_EQ(DefaultSink(), "nimbo_b");
    EXPECT_TRUE(Eventually([&] { return StreamSink(stream.pid()) == "nimbo_b"; })) << StreamSink(stream.pid());
    std::this_thread::sleep_for(1s);
  }
  // The user picks the other device; the application's next stream goes there.
  ASSERT_EQ(RunAndWait({"pactl", "set-default-sink", "nimbo_a"}), 0);
  ASSERT_TRUE(Eventually([] { return DefaultSink() == "nimbo_a"; }));
  Stream again("nimbo-probe-app");
  ASSERT_TRUE(Eventually([&] { return !StreamSink(again.pid()).empty(); }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(StreamSink(again.pid()), "nimbo_a") << "the application was left bound to a device";
}

// The server's stream-restore database as its extension reads it out:
// entry name ("sink-input-by-application-name:<app>", ...) to the device it
// names ("" for none). Nullopt when the server has no such database.
std::optional<std::map<std::string, std::string>> StreamRestoreEntries() {
  Connection c("nimbo-test-reader");
  if (!c.ready()) return std::nullopt;
  const Connection::Lock lock(c);
  struct Read {
    pa_threaded_mainloop* loop;
    std::map<std::string, std::string> entries;
  } read{c.loop(), {}};
  const auto on_entry = [](pa_context*, const pa_ext_stream_restore_info* info, int eol, void* data) {
    auto* r = static_cast<Read*>(data);
    if (eol == 0 && info != nullptr && info->name != nullptr) {
      r->entries[info->name] = info->device != nullptr ? info->device : "";
    }
    pa_threaded_mainloop_signal(r->loop, 0);
  };
  if (!c.Wait(pa_ext_stream_restore_read(c.context(), on_entry, &read))) return std::nullopt;
  return read.entries;
}

// The boost on, and off again, leaves an application that follows the
// default following it: the server notes no device as the application's
// choice, and the stream playing all along goes where the user sends the
// default next. A move of ours by name would count as the application's own
// choice (PipeWire's pulse server takes it so when our look comes before its
// session manager's re-link).
TEST_P(OnSoundServer, AFollowerOfTheDefaultStaysOneAfterTheBoost) {
  ASSERT_EQ(RunAndWait({"pactl", "set-default-sink", "nimbo_b"}), 0);
  ASSERT_TRUE(Eventually([] { return DefaultSink() == "nimbo_b"; }));
  SeedEngine(registry_, {"nimbo_a", "nimbo_b"});
  const std::string app = "nimbo-probe-follower";
  Stream stream(app);
  ASSERT_TRUE(Eventually([&] { return StreamSink(stream.pid()) == "nimbo_b"; })) << "the stream did not start";

  // What the server keeps as the application's own choice of device: the
  // device PulseAudio's stream-restore database saved for it, or on
  // PipeWire a target the pulse server set on a stream in the session's
  // metadata when it was moved by name ("" for nothing).
  const auto kept_choice = [&]() -> std::string {
    // Some time for the server to note what it would note.
    std::this_thread::sleep_for(1s);
    if (GetParam() == "pipewire") {
      const std::string metadata = Capture("pw-metadata 2>&1");
      const bool target = metadata.find("key:'target.node'") != std::string::npos ||
                          metadata.find("key:'target.object'") != std::string::npos;
      return target ? metadata : "";
    }
    const auto entries = StreamRestoreEntries();
    if (!entries) return "(the stream-restore database could not be read)";
    const auto it = entries->find("sink-input-by-application-name:" + app);
    if (it == entries->end()) return "(no entry for the application)";
    return it->second;
  };
  ASSERT_EQ(PulseEngineHost().Restart(), platform::LaunchResult::kStarted);
  ASSERT_TRUE(Eventually([&] { return StreamSink(stream.pid()) == "mivex_eq.nimbo_b"; })) << StreamSink(stream.pid());
  EXPECT_EQ(kept_choice(), "") << "with the boost on";

  ForgetEngine(registry_, "nimbo_a");
  ForgetEngine(registry_, "nimbo_b");
  ASSERT_EQ(PulseEngineHost().Restart(), platform::LaunchResult::kStarted);
  ASSERT_TRUE(Eventually([] { return !HasSink("mivex_eq.nimbo_b"); }));
  ASSERT_TRUE(Eventually([&] { return StreamSink(stream.pid()) == "nimbo_b"; })) << StreamSink(stream.pid());
  EXPECT_EQ(kept_choice(), "") << "after the boost";

  ASSERT_EQ(RunAndWait({"pactl", "set-default-sink", "nimbo_a"}), 0);
  EXPECT_TRUE(Eventually([&] { return StreamSink(stream.pid()) == "nimbo_a"; }, 3s))
      << "the stream stayed bound to " << StreamSink(stream.pid());
}

// The user's default is a headset that is unplugged while the boost is on.
// The server cannot keep a default for a sink it does not have, so another
// device stands in; the headset becomes the default again when it is
// plugged back in, while the boost follows the devices or at a later start,
// unless the user has chosen another default in between.
TEST_P(OnSoundServer, AnUnpluggedDefaultComesBackWithItsDevice) {
  struct Case {
    const char* name;
    bool back_while_on;  // plugged in again before the close
    const char* chosen;  // a default the user picks after the close ("": none)
    const char* expected;
  };
  const Case cases[] = {
      {"back while the boost is on", true, "", "mivex_eq.nimbo_h"},
      {"back at a later start", false, "", "nimbo_h"},
      {"another default chosen meanwhile", false, "nimbo_b", "nimbo_b"},
  };
  const std::string headset = "sink_name=nimbo_h sink_properties=device.description=Headset_H";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    registry_.DeleteKey(platform::RegRoot::CurrentUser, "SOFTWARE\\Nimbo\\SoundServer");
    std::string module = Capture("pactl load-module module-null-sink " + headset);
    ASSERT_FALSE(module.empty());
    ASSERT_TRUE(Eventually([] { return HasSink("nimbo_h"); }));
    ASSERT_EQ(RunAndWait({"pactl", "set-default-sink", "nimbo_h"}), 0);
    SeedEngine(registry_, {"nimbo_a", "nimbo_b", "nimbo_h"});
    ASSERT_EQ(PulseEngineHost().Restart(), platform::LaunchResult::kStarted);
    ASSERT_TRUE(Eventually([] { return DefaultSink() == "mivex_eq.nimbo_h"; })) << DefaultSink();

    ASSERT_EQ(RunAndWait({"pactl", "unload-module", module}), 0);
    ASSERT_TRUE(Eventually([] { return !HasSink("mivex_eq.nimbo_h") && !HasSink("nimbo_h"); }));
    // Some follower rounds (one each half second) with another device
    // standing in; 1.5 s proved too few once when fuzzers shared the cores.
    std::this_thread::sleep_for(3000ms);
    ASSERT_NE(DefaultSink(), "");

    if (c.back_while_on) {
      module = Capture("pactl load-module module-null-sink " + headset);
      ASSERT_FALSE(module.empty());
      EXPECT_TRUE(Eventually([&] { return DefaultSink() == c.expected; })) << DefaultSink();
    }
    for (const char* device : {"nimbo_a", "nimbo_b", "nimbo_h"}) ForgetEngine(registry_, device);
    ASSERT_EQ(PulseEngineHost().Restart(), platform::LaunchResult::kStarted);
    ASSERT_TRUE(Eventually([] { return !IsFilterSink(DefaultSink()); })) << DefaultSink();
    if (!c.back_while_on) {
      if (*c.chosen != '\0') {
        ASSERT_EQ(RunAndWait({"pactl", "set-default-sink", c.chosen}), 0);
        ASSERT_TRUE(Eventually([&] { return DefaultSink() == c.chosen; }));
      }
      module = Capture("pactl load-module module-null-sink " + headset);
      ASSERT_FALSE(module.empty());
      ASSERT_TRUE(Eventually([] { return HasSink("nimbo_h"); }));
      // The later run's start.
      TakeOutLeftoverFilterSinks();
      EXPECT_TRUE(Eventually([&] { return DefaultSink() == c.expected; }, 2s)) << DefaultSink();
    } else {
      EXPECT_EQ(DefaultSink(), "nimbo_h");
    }
    ASSERT_EQ(RunAndWait({"pactl", "unload-module", module}), 0);
    ASSERT_TRUE(Eventually([] { return !HasSink("nimbo_h"); }));
  }
}

// The note of the user's choice names the filter sink that stood in for it.
// When that sink went with the user's device, and a default without a filter
// of ours took over meanwhile (here the boost starts while the headset is
// away, on a default the user had while no run looked), the filter sink's
// return with the device is no choice of the user's: the headset becomes
// the default again.
TEST_P(OnSoundServer, AStandInThatWentWithItsDeviceIsNoChoiceWhenItComesBack) {
  const std::string headset = "sink_name=nimbo_h sink_properties=device.description=Headset_H";
  const std::string other = Capture(
      "pactl load-module module-null-sink sink_name=nimbo_c sink_properties=device.description=Monitor_C");
  ASSERT_FALSE(other.empty());
  ASSERT_TRUE(Eventually([] { return HasSink("nimbo_c"); }));
  ASSERT_EQ(RunAndWait({"pactl", "set-default-sink", "nimbo_c"}), 0);
  ASSERT_TRUE(Eventually([] { return DefaultSink() == "nimbo_c"; }));
  const char* state = "SOFTWARE\\Nimbo\\SoundServer";
  registry_.SeedString(platform::RegRoot::CurrentUser, state, "UserDefaultSink", "nimbo_h");
  registry_.SeedString(platform::RegRoot::CurrentUser, state, "StandInDefaultSink", "mivex_eq.nimbo_h");
  SeedEngine(registry_, {"nimbo_a", "nimbo_b", "nimbo_h"});
  ASSERT_EQ(PulseEngineHost().Restart(), platform::LaunchResult::kStarted);
  ASSERT_TRUE(Eventually([] { return HasSink("mivex_eq.nimbo_a"); }));
  std::this_thread::sleep_for(1500ms);  // follower rounds without the headset
  ASSERT_EQ(DefaultSink(), "nimbo_c");

  const std::string module = Capture("pactl load-module module-null-sink " + headset);
  ASSERT_FALSE(module.empty());
  EXPECT_TRUE(Eventually([] { return DefaultSink() == "mivex_eq.nimbo_h"; })) << DefaultSink();
  for (const char* device : {"nimbo_a", "nimbo_b", "nimbo_h"}) ForgetEngine(registry_, device);
  ASSERT_EQ(PulseEngineHost().Restart(), platform::LaunchResult::kStarted);
  EXPECT_EQ(DefaultSink(), "nimbo_h");
  ASSERT_EQ(RunAndWait({"pactl", "unload-module", module}), 0);
  ASSERT_EQ(RunAndWait({"pactl", "unload-module", other}), 0);
}

// The follower looks at the server every half second over the connection it
// keeps: no client comes and goes meanwhile.
TEST_P(OnSoundServer, TheFollowerAsksOverOneConnection) {
  SeedEngine(registry_, {"nimbo_a"});
  ASSERT_EQ(PulseEngineHost().Restart(), platform::LaunchResult::kStarted);
  ASSERT_TRUE(PulseEngineHost().Engaged());
  std::this_thread::sleep_for(700ms);
  // Four follower rounds and more, as the server reports its clients.
  const std::string events = Capture("timeout 2.6 pactl subscribe");
  std::size_t new_clients = 0;
  for (std::size_t at = events.find("'new' on client"); at != std::string::npos;
       at = events.find("'new' on client", at + 1)) {
    ++new_clients;
  }
  EXPECT_EQ(new_clients, 0u) << events;
}

INSTANTIATE_TEST_SUITE_P(Servers, OnSoundServer, ::testing::Values("pulseaudio", "pipewire"),
                         [](const auto& info) { return info.param; });

// A run that had the engine in and was killed: its role is played by this
// test program started again with NIMBO_PULSE_TEST_ENGAGE (the registry
// store it uses) and killed with SIGKILL.
TEST(KilledRun, Engage) {
  const char* store = std::getenv("NIMBO_PULSE_TEST_ENGAGE");
  if (store == nullptr) GTEST_SKIP() << "only as the killed run";
  posix::PosixRegistry registry{fs::path(store)};
  SeedEngineIn(registry, {"nimbo_a", "nimbo_b"});
  SetAudioServiceRegistry(&registry);
  ASSERT_EQ(PulseEngineHost().Restart(), platform::LaunchResult::kStarted);
  std::ofstream(std::string(store) + ".engaged") << "1";
  std::this_thread::sleep_for(120s);
}

class LaterRun : public ::testing::TestWithParam<bool> {};

// The later run never opens the sound boost page: at its start the filter
// sinks go and the user's default comes back, whether the server kept
// running (the run was killed) or the session ended in between.
TEST_P(LaterRun, TakesOutWhatAKilledRunLeftAndGivesTheDefaultBack) {
  const bool session_ended = GetParam();
  if (!PrivateServer::Available("pulseaudio")) GTEST_SKIP() << "pulseaudio is not installed";
  PrivateServer server("pulseaudio");
  ASSERT_TRUE(server.Start());
  ASSERT_EQ(RunAndWait({"pactl", "set-default-sink", "nimbo_b"}), 0);
  const fs::path store = server.dir() / "registry.dat";
  // An application playing on the device it asked for, not the default:
  // the killed run moved it onto that device's filter sink.
  Stream pinned("nimbo-probe-pinned", "nimbo_a");
  ASSERT_TRUE(Eventually([&] { return StreamSink(pinned.pid()) == "nimbo_a"; })) << "the stream did not start";

  std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string env = "NIMBO_PULSE_TEST_ENGAGE=" + store.string();
  const char* argv[] = {self.c_str(), "--gtest_filter=KilledRun.Engage", nullptr};
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(const_cast<char*>(env.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, const_cast<char**>(argv), envp.data()), 0);
  const bool engaged = Eventually([&] { return fs::exists(store.string() + ".engaged"); }, 30s);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(engaged) << "the killed run did not put the engine in";
  ASSERT_TRUE(HasSink("mivex_eq.nimbo_b"));
  ASSERT_EQ(DefaultSink(), "mivex_eq.nimbo_b");
  ASSERT_TRUE(Eventually([&] { return StreamSink(pinned.pid()) == "mivex_eq.nimbo_a"; })) << StreamSink(pinned.pid());

  if (session_ended) {
    // The server saves the default it has (a filter sink of ours) and the
    // next session starts without our sinks.
    std::this_thread::sleep_for(6s);
    server.Stop();
    ASSERT_TRUE(server.Start(/*keep_state=*/true));
    ASSERT_FALSE(HasSink("mivex_eq.nimbo_b"));
  }

  posix::PosixRegistry registry{store};
  SetAudioServiceRegistry(&registry);
  TakeOutLeftoverFilterSinks();
  EXPECT_FALSE(PulseEngineHost().Engaged());
  const auto sinks = ShortNames("sinks");
  EXPECT_EQ(std::count_if(sinks.begin(), sinks.end(), [](const std::string& s) { return IsFilterSink(s); }), 0)
      << Capture("pactl list short sinks");
  EXPECT_EQ(DefaultSink(), "nimbo_b");
  if (!session_ended) {
    EXPECT_EQ(StreamSink(pinned.pid()), "nimbo_a") << "the stream did not go back to the device it had chosen";
  }
  const auto modules = ShortNames("modules");
  EXPECT_EQ(std::count(modules.begin(), modules.end(), "module-ladspa-sink"), 0);
  SetAudioServiceRegistry(nullptr);
  server.Remove();
}

INSTANTIATE_TEST_SUITE_P(Killed, LaterRun, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AfterTheSessionEnded" : "InTheSameSession"; });

}  // namespace
}  // namespace nimbo::pulse
