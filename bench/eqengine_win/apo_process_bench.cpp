// One benchmark program for both systems: 10 ms stereo 48 kHz buffers through
// the walk preset, as the audio engine would call the effect, timed over 60 s
// of audio and reported as a multiple of real time.
//
//   Windows: MivexEqualizer.dll's effect through APOProcess (loaded the way
//            the audio engine loads it, run under wine here);
//   Linux:   the same core through the engine library's C interface.
//
// apo_bench.sh runs both side by side in one run.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#if defined(_WIN32)
#include "apo_effect.h"
#else
#include "eqengine/nimbo_eq.h"
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kChannels = 2;
constexpr std::uint32_t kBlock = 480;       // 10 ms
constexpr int kWarmupBlocks = 500;          // 5 s
constexpr int kMeasuredBlocks = 6000;       // 60 s
constexpr int kCentres[13] = {10, 21, 42, 83, 166, 333, 577, 1000, 2000, 4000, 8000, 16000, 20000};
constexpr int kGains[13] = {-19, -18, -18, -19, -17, -14, -9, -5, 7, -7, -6, -10, -15};

void WriteConfig(const fs::path& folder) {
  fs::create_directories(folder);
  std::ofstream(folder / "config.txt", std::ios::binary) << "Include: equalizer.txt\r\n";
  std::ofstream out(folder / "equalizer.txt", std::ios::binary);
  out << "Device: all\r\nChannel: all\r\nPreamp: 0 DB\r\n";
  for (int i = 0; i < 13; ++i) {
    out << "Filter " << i + 1 << ": ON PK Fc " << kCentres[i] << " Hz Gain " << kGains[i] << " dB Q 1.41\r\n";
  }
}

// Music-like input: noise at -20 dBFS.
std::vector<float> Input() {
  std::vector<float> samples(kBlock * kChannels * 64);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.1F, 0.1F);
  for (float& sample : samples) sample = noise(random);
  return samples;
}

void Report(const char* what, double seconds) {
  const double audio = static_cast<double>(kMeasuredBlocks) * kBlock / kRate;
  std::printf("%s: %.1f x real time (%.2f us per 10 ms buffer)\n", what, audio / seconds,
              seconds / kMeasuredBlocks * 1e6);
}

}  // namespace

#if defined(_WIN32)

int main() {
  const fs::path config = fs::temp_directory_path() / "nimbo-apo-bench";
  WriteConfig(config);
  auto effect = nimbo::bench::ApoEffect::Open(config, kChannels, kRate, kBlock);
  if (effect == nullptr || !effect->Lock()) return 1;
  const std::vector<float> input = Input();
  std::vector<float> buffer(kBlock * kChannels);
  APO_CONNECTION_PROPERTY in{0, kBlock, BUFFER_VALID, APO_CONNECTION_PROPERTY_SIGNATURE};
  APO_CONNECTION_PROPERTY out{0, 0, BUFFER_INVALID, APO_CONNECTION_PROPERTY_SIGNATURE};
  in.pBuffer = out.pBuffer = reinterpret_cast<UINT_PTR>(buffer.data());
  APO_CONNECTION_PROPERTY* in_list[1] = {&in};
  APO_CONNECTION_PROPERTY* out_list[1] = {&out};
  const auto run = [&](int blocks) {
    for (int b = 0; b < blocks; ++b) {
      const std::size_t at = (static_cast<std::size_t>(b) % 64) * kBlock * kChannels;
      std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), kBlock * kChannels, buffer.begin());
      in.u32BufferFlags = BUFFER_VALID;
      effect->rt().APOProcess(1, in_list, 1, out_list);
    }
  };
  run(kWarmupBlocks);
  const auto start = std::chrono::steady_clock::now();
  run(kMeasuredBlocks);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  Report("Windows, APOProcess (MivexEqualizer.dll)", elapsed.count());

  effect.reset();
  std::error_code ec;
  fs::remove_all(config, ec);
  return 0;
}

#else

int main() {
  const fs::path config = fs::temp_directory_path() / ("nimbo-apo-bench-" + std::to_string(std::random_device{}()));
  WriteConfig(config);
  NimboEq* eq = nimbo_eq_create(config.string().c_str(), kChannels, kRate, nullptr);
  if (eq == nullptr) {
    std::fprintf(stderr, "cannot create the engine\n");
    return 1;
  }
  const std::vector<float> input = Input();
  std::vector<float> buffer(kBlock * kChannels);
  const auto run = [&](int blocks) {
    for (int b = 0; b < blocks; ++b) {
      const std::size_t at = (static_cast<std::size_t>(b) % 64) * kBlock * kChannels;
      std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), kBlock * kChannels, buffer.begin());
      nimbo_eq_process(eq, buffer.data(), buffer.data(), kBlock);
    }
  };
  run(kWarmupBlocks);
  const auto start = std::chrono::steady_clock::now();
  run(kMeasuredBlocks);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  Report("Linux, nimbo_eq_process (MivexEqualizer.so's core)", elapsed.count());
  nimbo_eq_destroy(eq);
  std::error_code ec;
  fs::remove_all(config, ec);
  return 0;
}

#endif
