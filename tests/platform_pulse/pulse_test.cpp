// The PulseAudio backend against a daemon of the test's own: endpoints and
// the default one, default-device changes on libpulse's thread, the audio
// service's stop and start, and the registry mirror of the sinks.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/fake/fake_registry.h"
#include "platform/pulse/device_mirror.h"
#include "platform/pulse/pulse_audio.h"
#include "platform/pulse/pulse_service.h"

namespace nimbo::pulse {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
    started_ = RunAndWait(SplitCommand(start)) == 0;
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

TEST_F(PulseTest, AudioServiceStopsAndStartsTheDaemon) {
  PulseServices services;
  long error = -1;
  auto manager = services.Connect("", platform::service_access::kManagerConnect, error);
  ASSERT_TRUE(manager);
  EXPECT_FALSE(manager->Open("Spooler", platform::service_access::kStop, error));
  EXPECT_EQ(error, platform::win_error::kServiceDoesNotExist);
  auto service = manager->Open("Audiosrv", platform::service_access::kStop | platform::service_access::kQueryStatus, error);
  ASSERT_TRUE(service);

  platform::ServiceStatus status;
  ASSERT_EQ(service->Query(status), platform::win_error::kSuccess);
  EXPECT_EQ(status.current_state, platform::service_state::kRunning);
  EXPECT_EQ(service->Start(), platform::win_error::kServiceAlreadyRunning);

  ASSERT_EQ(service->Stop(status), platform::win_error::kSuccess);
  ASSERT_TRUE(Eventually([&] {
    return service->Query(status) == platform::win_error::kSuccess &&
           status.current_state == platform::service_state::kStopped;
  }));
  EXPECT_EQ(service->Stop(status), platform::win_error::kServiceNotActive);
  EXPECT_EQ(status.current_state, platform::service_state::kStopped);

  ASSERT_EQ(service->Start(), platform::win_error::kSuccess);
  ASSERT_TRUE(Eventually([&] {
    std::vector<SinkInfo> sinks;
    std::string default_sink;
    std::string e;
    return ReadSinks(sinks, default_sink, e) && sinks.size() == 2;
  }));
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedSetting {
 public:
  ScopedSetting(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedSetting() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The close's restart runs the configured stop and start commands (a test
// world's own daemon commands), the start only after a stop that succeeded,
// and without waiting for them.
TEST(PulseServiceIntents, RestartRunsTheConfiguredStopThenStart) {
  const fs::path dir = fs::temp_directory_path() / ("nimbo-pulse-intents-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path record = dir / "record.txt";
  struct Case {
    std::string stop;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/bin/sh -c \"echo stop >> '" + record.string() + "'\"", "stop\nstart\n"},
      {"/bin/sh -c \"echo stop >> '" + record.string() + "'; exit 2\"", "stop\n"},
  };
  for (const Case& c : cases) {
    fs::remove(record);
    ScopedSetting stop("NIMBO_AUDIO_SERVICE_STOP", c.stop);
    ScopedSetting start("NIMBO_AUDIO_SERVICE_START", "/bin/sh -c \"echo start >> '" + record.string() + "'\"");
    PulseServices services;
    EXPECT_GT(services.RestartAudioService(), 32);
    ASSERT_TRUE(Eventually([&] { return ReadAll(record) == c.expected; })) << ReadAll(record);
    std::this_thread::sleep_for(200ms);  // nothing more comes
    EXPECT_EQ(ReadAll(record), c.expected);
  }

  fs::remove(record);
  {
    ScopedSetting stop("NIMBO_AUDIO_SERVICE_STOP", "/bin/sh -c \"echo stop >> '" + record.string() + "'\"");
    ScopedSetting start("NIMBO_AUDIO_SERVICE_START", "/bin/sh -c \"echo start >> '" + record.string() + "'\"");
    PulseServices services;
    EXPECT_GT(services.StopAudioServiceAndDependents(), 32);
    ASSERT_TRUE(Eventually([&] { return ReadAll(record) == "stop\n"; }));
  }
  {
    ScopedSetting stop("NIMBO_AUDIO_SERVICE_STOP", "nimbo-no-such-program --kill");
    PulseServices services;
    EXPECT_LE(services.RestartAudioService(), 32);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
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

}  // namespace
}  // namespace nimbo::pulse
