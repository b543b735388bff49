// The engine's LADSPA plugin as a host drives it: its descriptors, the
// configuration it finds through the registry store named by the
// environment, rewrites picked up while audio runs, in-place buffers, and a
// run callback that never allocates.
#include <gtest/gtest.h>
#include <ladspa.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "eqengine/ladspa_plugin.h"
#include "platform/posix/posix_registry.h"
#include "platform/pulse/filter_sinks.h"
#include "platform/text.h"

// Allocation counting for the run callback: every allocation made by the
// thread while it is inside Run counts. The replacements pair malloc with
// free throughout, which the compiler cannot see across them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// thread_local, so only allocations on the thread inside Host::Run count. Allocations in the file
// writes or other threads do not. The counter is atomic because any thread may add to it.
thread_local bool g_in_run = false;
std::atomic<int> g_run_allocations{0};
}  // namespace

// A size of 0 asks malloc for 1 byte, so an allowed empty allocation does not end in bad_alloc.
// The count is taken before malloc, so an allocation counts even if it fails.
void* operator new(std::size_t size) {
  if (g_in_run) g_run_allocations.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Array new goes through the counting scalar new, and every delete form below frees with free to
// match malloc.
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace nimbo::eqengine::ladspa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Durations below are frames at this rate: kRate / 2 is half a second, and kRate / 10 is 0.1 s.
constexpr unsigned long kRate = 48000;

// The text is written to a .tmp file and renamed over the target. A plugin reading the
// configuration while audio runs therefore sees the old or the new file whole, never a partial
// write.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path.string() + ".tmp", std::ios::binary);
  out << text;
  out.close();
  fs::rename(path.string() + ".tmp", path);
}

class LadspaPlugin : public ::testing::Test {
 protected:
  // Each test gets a folder named by pid and test name, and a registry store there through
  // NIMBO_REGISTRY. ConfigPath under HKLM SOFTWARE\MivexEqualizer names the config folder, and
  // config.txt includes equalizer.txt, so tests change only that file. Without equalizer.txt the
  // include finds nothing.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nimbo-ladspa-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "config");
    ::setenv("NIMBO_REGISTRY", (dir_ / "registry.dat").c_str(), 1);
    posix::PosixRegistry registry;
    platform::Registry::Key key = 0;
    ASSERT_EQ(registry.CreateKey(platform::RegRoot::LocalMachine, "SOFTWARE\\MivexEqualizer", key),
              platform::win_error::kSuccess);
    std::u16string wide = platform::Utf8ToUtf16((dir_ / "config").string());
    // REG_SZ data carries its terminating NUL, so it is appended before the conversion to bytes.
    wide.push_back(u'\0');
    ASSERT_EQ(registry.SetValue(key, "ConfigPath", platform::RegType::Sz, platform::Utf16ToBytes(wide)),
              platform::win_error::kSuccess);
    registry.CloseKey(key);
    WriteFile(dir_ / "config" / "config.txt", "Include: equalizer.txt\r\n");
  }

  // The variable is removed so no later test finds this test's store.
  void TearDown() override {
    ::unsetenv("NIMBO_REGISTRY");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void Equalizer(const std::string& text) { WriteFile(dir_ / "config" / "equalizer.txt", text); }

  fs::path dir_;
};

// A host: one instance of the n-channel label with its own port buffers.
class Host {
 public:
  // Descriptor index is channels − 1. Ports: inputs 0..n−1, outputs n..2n−1, latency at 2n. For 2
  // channels: inputs 0 and 1, outputs 2 and 3, latency 4. All ports are connected before activate.
  Host(std::size_t channels, std::size_t block) : channels_(channels), in_(channels), out_(channels) {
    descriptor_ = Descriptor(static_cast<unsigned long>(channels - 1));
    handle_ = descriptor_->instantiate(descriptor_, kRate);
    for (std::size_t c = 0; c < channels; ++c) {
      in_[c].assign(block, 0.0F);
      out_[c].assign(block, 0.0F);
      descriptor_->connect_port(handle_, c, in_[c].data());
      descriptor_->connect_port(handle_, channels + c, out_[c].data());
    }
    descriptor_->connect_port(handle_, 2 * channels, &latency_);
    descriptor_->activate(handle_);
  }
  ~Host() { descriptor_->cleanup(handle_); }

  // The flag is set only around run, so allocations in instantiate, connect or activate are not
  // counted.
  void Run(std::size_t frames) {
    g_in_run = true;
    descriptor_->run(handle_, frames);
    g_in_run = false;
  }
  // Plays a sine on channel `channel` (others silent) for `frames`, block by
  // block; the peak of the last `measure` output frames on each channel.
  std::vector<float> Sine(double hz, double amplitude, std::size_t channel, std::size_t frames, std::size_t measure) {
    std::vector<float> peak(channels_, 0.0F);
    const std::size_t block = in_[0].size();
    // Frames are played in whole blocks. For 24000 frames with 480-frame blocks, done runs 0, 480,
    // … 23520: 50 blocks.
    for (std::size_t done = 0; done < frames; done += block) {
      for (std::size_t f = 0; f < block; ++f) {
        // phase_ carries over between calls, so the sine continues across Sine calls without a
        // jump.
        const double t = static_cast<double>(phase_++) / kRate;
        for (std::size_t c = 0; c < channels_; ++c) {
          in_[c][f] = c == channel ? static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * t)) : 0.0F;
        }
      }
      Run(block);
      // A block counts if it reaches into the last `measure` frames. For frames 24000, block 480
      // and measure 4800, done must exceed 18720, so blocks from 19200 on count: 10 blocks, 4800
      // frames. With measure 0, done + 480 never exceeds frames here, so no block counts.
      if (done + block + measure > frames) {
        for (std::size_t c = 0; c < channels_; ++c) {
          for (float v : out_[c]) peak[c] = std::max(peak[c], std::fabs(v));
        }
      }
    }
    return peak;
  }
  float latency() const { return latency_; }
  const LADSPA_Descriptor* descriptor() const { return descriptor_; }

 private:
  std::size_t channels_;
  const LADSPA_Descriptor* descriptor_ = nullptr;
  LADSPA_Handle handle_ = nullptr;
  std::vector<std::vector<float>> in_;
  std::vector<std::vector<float>> out_;
  // The field starts at −1, so a latency the plugin never wrote stays negative.
  float latency_ = -1.0F;
  std::uint64_t phase_ = 0;
};

// For every channel count up to kMaxChannels: the label matches the one the sound server backend
// asks for, there are 2n + 1 ports, and the plugin is hard real-time capable and handles in-place
// buffers. Index kMaxChannels is past the end and gives null. ladspa_descriptor, the entry a host
// calls, returns the same descriptors.
TEST(LadspaDescriptors, OneLabelPerChannelCountWithInOutAndLatencyPorts) {
  for (unsigned long index = 0; index < kMaxChannels; ++index) {
    const LADSPA_Descriptor* d = Descriptor(index);
    ASSERT_NE(d, nullptr) << index;
    const std::size_t n = index + 1;
    EXPECT_EQ(std::string(d->Label), LabelFor(n));
    // The sound server backend asks for the same labels.
    EXPECT_EQ(std::string(d->Label), pulse::PluginLabelFor(static_cast<std::uint32_t>(n)));
    ASSERT_EQ(d->PortCount, 2 * n + 1);
    for (std::size_t p = 0; p < n; ++p) {
      EXPECT_TRUE(LADSPA_IS_PORT_INPUT(d->PortDescriptors[p]) && LADSPA_IS_PORT_AUDIO(d->PortDescriptors[p]));
      EXPECT_TRUE(LADSPA_IS_PORT_OUTPUT(d->PortDescriptors[n + p]) && LADSPA_IS_PORT_AUDIO(d->PortDescriptors[n + p]));
    }
    EXPECT_TRUE(LADSPA_IS_PORT_OUTPUT(d->PortDescriptors[2 * n]) && LADSPA_IS_PORT_CONTROL(d->PortDescriptors[2 * n]));
    EXPECT_EQ(std::string(d->PortNames[2 * n]), "latency");
    EXPECT_TRUE(LADSPA_IS_HARD_RT_CAPABLE(d->Properties));
    EXPECT_FALSE(LADSPA_IS_INPLACE_BROKEN(d->Properties));
  }
  EXPECT_EQ(Descriptor(kMaxChannels), nullptr);
  EXPECT_EQ(ladspa_descriptor(1), Descriptor(1));
}

TEST_F(LadspaPlugin, FindsItsConfigurationThroughTheRegistryAndFollowsRewrites) {
  Equalizer("Device: all\r\nChannel: all\r\nPreamp: -6 DB\r\n");
  Host host(2, 480);
  std::vector<float> peak = host.Sine(1000, 0.25, 0, kRate / 2, kRate / 10);
  // A −6 dB preamp on amplitude 0.25 gives 0.25 · 10^(−6/20) ≈ 0.125. This is measured over the
  // last 0.1 s of a half second.
  EXPECT_NEAR(peak[0], 0.25 * std::pow(10.0, -6.0 / 20), 0.005);
  EXPECT_EQ(peak[1], 0.0F) << "the silent channel picked up the other one";
  EXPECT_GT(host.latency(), 0.0F);
  // The latency must be positive and under 5 ms of frames: 240 at 48 kHz.
  EXPECT_LT(host.latency(), 0.005F * kRate);

  // A rewrite reaches the audio while it runs: within about half a second
  // of audio time, here paced by real time as a server would pace it.
  Equalizer("Device: all\r\nChannel: all\r\nPreamp: 6 DB\r\n");
  // Up to 10 s of rounds, each 0.1 s of audio and then a 100 ms sleep. The sine now plays on
  // channel 1, so +6 dB is ≈ 0.499 there, and channel 0 must stay exactly silent.
  const auto start = std::chrono::steady_clock::now();
  bool changed = false;
  while (std::chrono::steady_clock::now() - start < 10s) {
    peak = host.Sine(1000, 0.25, 1, kRate / 10, kRate / 20);
    if (std::fabs(peak[1] - 0.25 * std::pow(10.0, 6.0 / 20)) < 0.005) {
      changed = true;
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(changed) << "the rewrite never reached the audio; last peak " << peak[1];
  EXPECT_EQ(peak[0], 0.0F);
}

// With no equalizer.txt the audio must pass at unity: peak 0.5 within 0.002.
TEST_F(LadspaPlugin, PassesAudioThroughWithoutAConfiguration) {
  Host host(1, 256);
  const std::vector<float> peak = host.Sine(440, 0.5, 0, kRate / 4, kRate / 10);
  EXPECT_NEAR(peak[0], 0.5, 0.002);
}

// Two instances with the same configuration. The in-place one has each output port on its input
// buffer. Both outputs must match exactly, since EXPECT_EQ compares the floats bit for bit.
TEST_F(LadspaPlugin, InPlaceBuffersGiveTheSameOutputAsSeparateOnes) {
  Equalizer("Preamp: -3 DB\r\nFilter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1.41\r\n");
  const LADSPA_Descriptor* d = Descriptor(1);
  LADSPA_Handle separate = d->instantiate(d, kRate);
  LADSPA_Handle inplace = d->instantiate(d, kRate);
  std::vector<float> in_l(4096), in_r(4096), out_l(4096), out_r(4096), io_l(4096), io_r(4096);
  for (std::size_t f = 0; f < in_l.size(); ++f) {
    in_l[f] = static_cast<float>(0.3 * std::sin(0.07 * static_cast<double>(f)));
    in_r[f] = static_cast<float>(0.2 * std::cos(0.31 * static_cast<double>(f)));
  }
  io_l = in_l;
  io_r = in_r;
  float latency = 0;
  d->connect_port(separate, 0, in_l.data());
  d->connect_port(separate, 1, in_r.data());
  d->connect_port(separate, 2, out_l.data());
  d->connect_port(separate, 3, out_r.data());
  d->connect_port(separate, 4, &latency);
  d->connect_port(inplace, 0, io_l.data());
  d->connect_port(inplace, 1, io_r.data());
  d->connect_port(inplace, 2, io_l.data());
  d->connect_port(inplace, 3, io_r.data());
  d->connect_port(inplace, 4, &latency);
  // 4096 frames: more than the plugin's own step, so the chunking is crossed.
  d->run(separate, 4096);
  d->run(inplace, 4096);
  EXPECT_EQ(out_l, io_l);
  EXPECT_EQ(out_r, io_r);
  d->cleanup(separate);
  d->cleanup(inplace);
}

// The counter is reset after Host is built, so instantiate's allocations do not count. One second
// of audio runs on the first configuration. After the rewrite, 50 ms runs with 10 ms sleeps go on
// for 1.5 s while the change is picked up. No Run may allocate in any of them.
TEST_F(LadspaPlugin, RunAllocatesNothingAlsoWhileAConfigurationChangeArrives) {
  Equalizer("Filter 1: ON PK Fc 2000 Hz Gain 7 dB Q 1.41\r\n");
  Host host(2, 480);
  g_run_allocations = 0;
  host.Sine(1000, 0.1, 0, kRate, kRate / 10);
  Equalizer("Preamp: 3 DB\r\nFilter 1: ON PK Fc 2000 Hz Gain -7 dB Q 1.41\r\n");
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 1500ms) {
    host.Sine(1000, 0.1, 0, kRate / 20, 0);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(g_run_allocations.load(), 0);
}

}  // namespace
}  // namespace nimbo::eqengine::ladspa
