// ladspa_bench: the cost of the engine's LADSPA run callback on the audio
// thread of a sound server: 10 ms stereo 48 kHz blocks (480 frames, one port
// buffer per channel) through the walk preset found the way the plugin finds
// it (the registry store named by NIMBO_REGISTRY, "ConfigPath", config.txt
// and its Include). Reported as a multiple of real time on one core, with
// the plugin's added latency in frames (its "latency" port). Side by side:
// the engine's processor alone on interleaved audio, so the cost of the
// plugin's own port handling shows.
#include <benchmark/benchmark.h>
#include <ladspa.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "eqengine/config.h"
#include "eqengine/ladspa_plugin.h"
#include "eqengine/processor.h"
#include "platform/posix/posix_registry.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned long kRate = 48000;
constexpr int kGains[13] = {-19, -18, -18, -19, -17, -14, -9, -5, 7, -7, -6, -10, -15};
constexpr int kCentres[13] = {10, 21, 42, 83, 166, 333, 577, 1000, 2000, 4000, 8000, 16000, 20000};

std::string WalkPreset() {
  std::string text = "Device: all\r\nChannel: all\r\nPreamp: 0 DB\r\n";
  for (int i = 0; i < 13; ++i) {
    text += "Filter " + std::to_string(i + 1) + ": ON PK Fc " + std::to_string(kCentres[i]) + " Hz Gain " +
            std::to_string(kGains[i]) + " dB Q 1.41\r\n";
  }
  return text;
}

// A configuration folder and a registry store naming it, for the run.
class World {
 public:
  World() : dir_(fs::temp_directory_path() / ("nimbo-ladspa-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_ / "config");
    std::ofstream(dir_ / "config" / "config.txt") << "Include: equalizer.txt\r\n";
    std::ofstream(dir_ / "config" / "equalizer.txt") << WalkPreset();
    ::setenv("NIMBO_REGISTRY", (dir_ / "registry.dat").c_str(), 1);
    nimbo::posix::PosixRegistry registry;
    nimbo::platform::Registry::Key key = 0;
    registry.CreateKey(nimbo::platform::RegRoot::LocalMachine, "SOFTWARE\\MivexEqualizer", key);
    std::u16string wide = nimbo::platform::Utf8ToUtf16((dir_ / "config").string());
    wide.push_back(u'\0');
    registry.SetValue(key, "ConfigPath", nimbo::platform::RegType::Sz, nimbo::platform::Utf16ToBytes(wide));
    registry.CloseKey(key);
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

 private:
  fs::path dir_;
};

void Fill(std::vector<float>& samples, std::size_t stride, std::size_t channel) {
  for (std::size_t i = channel; i < samples.size(); i += stride) {
    const double t = static_cast<double>(i / stride) / kRate;
    samples[i] = static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * 2000 * t) +
                                    0.05 * std::sin(2 * std::numbers::pi * 140 * t + channel));
  }
}

void BM_LadspaRun(benchmark::State& state) {
  const World world;
  const std::size_t frames = static_cast<std::size_t>(state.range(0));
  const LADSPA_Descriptor* d = ladspa_descriptor(1);  // two channels
  LADSPA_Handle handle = d->instantiate(d, kRate);
  std::vector<float> left(frames), right(frames), out_left(frames), out_right(frames);
  Fill(left, 1, 0);
  Fill(right, 1, 1);
  float latency = 0;
  d->connect_port(handle, 0, left.data());
  d->connect_port(handle, 1, right.data());
  d->connect_port(handle, 2, out_left.data());
  d->connect_port(handle, 3, out_right.data());
  d->connect_port(handle, 4, &latency);
  d->activate(handle);
  for (auto _ : state) {
    d->run(handle, frames);
    benchmark::DoNotOptimize(out_left.data());
    benchmark::DoNotOptimize(out_right.data());
  }
  const double processed = static_cast<double>(state.iterations()) * static_cast<double>(frames);
  state.counters["x_realtime"] = benchmark::Counter(processed / kRate, benchmark::Counter::kIsRate);
  state.counters["latency_frames"] = latency;
  state.counters["latency_ms"] = 1000.0 * latency / kRate;
  d->cleanup(handle);
}

void BM_EngineInterleaved(benchmark::State& state) {
  const std::size_t frames = static_cast<std::size_t>(state.range(0));
  const nimbo::eqengine::EqConfig config = nimbo::eqengine::ParseConfigText(WalkPreset(), "equalizer.txt");
  nimbo::eqengine::EqProcessor processor(2, kRate, config);
  std::vector<float> in(frames * 2), out(frames * 2);
  Fill(in, 2, 0);
  Fill(in, 2, 1);
  for (auto _ : state) {
    processor.Process(in.data(), out.data(), frames);
    benchmark::DoNotOptimize(out.data());
  }
  const double processed = static_cast<double>(state.iterations()) * static_cast<double>(frames);
  state.counters["x_realtime"] = benchmark::Counter(processed / kRate, benchmark::Counter::kIsRate);
  state.counters["latency_frames"] = static_cast<double>(processor.latency_frames());
}

BENCHMARK(BM_LadspaRun)->Arg(480);
BENCHMARK(BM_EngineInterleaved)->Arg(480);

}  // namespace

BENCHMARK_MAIN();
