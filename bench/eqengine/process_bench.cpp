// In-memory processing rate of the engine: stereo 48 kHz through the walk
// preset (13 peaking sections, limiter), in 10 ms blocks as an audio engine
// would call it. Reports frames per second on one core and the multiple of
// real time. Besides the default path: the portable cascade kernel alone (as
// on a processor without AVX2 and FMA), and silence after sound, when the
// filters' state decays towards the denormal range; and the walk preset with
// footstep focus ("Focus: ON"), whose cost is meant to stay within twice the
// preset's alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "eqengine/config.h"
#include "eqengine/processor.h"
#include "eqengine/stereo_cascade.h"

namespace {

using nimbo::eqengine::EqProcessor;

constexpr int kGains[13] = {-19, -18, -18, -19, -17, -14, -9, -5, 7, -7, -6, -10, -15};
constexpr int kCentres[13] = {10, 21, 42, 83, 166, 333, 577, 1000, 2000, 4000, 8000, 16000, 20000};

nimbo::eqengine::EqConfig Preset(bool walk, bool focus = false) {
  std::string text = "Device: all\r\nChannel: all\r\nPreamp: 0 DB\r\n";
  for (int i = 0; i < 13; ++i) {
    text += "Filter " + std::to_string(i + 1) + ": ON PK Fc " + std::to_string(kCentres[i]) + " Hz Gain " +
            std::to_string(walk ? kGains[i] : 0) + " dB Q 1.41\r\n";
  }
  if (focus) text += "Focus: ON\r\n";
  return nimbo::eqengine::ParseConfigText(text, "equalizer.txt");
}

enum class Input { Tones, SilenceAfterTones };

void ProcessStereo48k(benchmark::State& state, bool walk, Input input = Input::Tones, bool focus = false) {
  constexpr double kRate = 48000.0;
  const auto block = static_cast<std::size_t>(state.range(0));
  EqProcessor processor(2, kRate, Preset(walk, focus));
  std::vector<float> in(2 * block);
  for (std::size_t n = 0; n < block; ++n) {
    const double t = static_cast<double>(n) / kRate;
    in[2 * n] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 100 * t) + 0.1 * std::sin(2 * std::numbers::pi * 2000 * t));
    in[2 * n + 1] = -in[2 * n];
  }
  std::vector<float> out(in.size());
  if (input == Input::SilenceAfterTones) {
    // A second of sound, then a minute of silence before timing starts.
    for (int i = 0; i < 100; ++i) processor.Process(in.data(), out.data(), block);
    std::fill(in.begin(), in.end(), 0.0F);
    for (std::size_t done = 0; done < 60 * 48000; done += block) processor.Process(in.data(), out.data(), block);
  }
  for (auto _ : state) {
    processor.Process(in.data(), out.data(), block);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const auto frames = static_cast<double>(state.iterations()) * static_cast<double>(block);
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
}

void BM_WalkPreset(benchmark::State& state) { ProcessStereo48k(state, true); }
void BM_FlatPreset(benchmark::State& state) { ProcessStereo48k(state, false); }
void BM_WalkPresetPortableKernel(benchmark::State& state) {
  nimbo::eqengine::AllowWideKernels(false);
  ProcessStereo48k(state, true);
  nimbo::eqengine::AllowWideKernels(true);
}
void BM_WalkPresetSilence(benchmark::State& state) { ProcessStereo48k(state, true, Input::SilenceAfterTones); }
void BM_WalkPresetFocus(benchmark::State& state) { ProcessStereo48k(state, true, Input::Tones, true); }

BENCHMARK(BM_WalkPreset)->Arg(480)->Arg(4096);
BENCHMARK(BM_FlatPreset)->Arg(480);
BENCHMARK(BM_WalkPresetPortableKernel)->Arg(480);
BENCHMARK(BM_WalkPresetSilence)->Arg(480);
BENCHMARK(BM_WalkPresetFocus)->Arg(480)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
