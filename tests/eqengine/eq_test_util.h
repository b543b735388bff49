// Shared helpers of the engine tests: temporary configuration folders, the
// launcher's preset files, captured debug lines and level measurement.
#pragma once

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "eqengine/log.h"

namespace nimbo::eqengine::test {

// build/bin: NIMBO_BIN_DIR when the test runner sets it, else the folder of
// this test binary, which is built there too.
inline std::filesystem::path BinDir() {
  if (const char* dir = std::getenv("NIMBO_BIN_DIR"); dir != nullptr && *dir != '\0') return dir;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : self.parent_path();
}

// The launcher's band table: centre, walk gain; every filter has Q 1.41.
struct Band {
  int frequency;
  int walk_gain;
};
inline constexpr Band kBands[13] = {{10, -19},   {21, -18},   {42, -18},   {83, -19},  {166, -17},
                                    {333, -14},  {577, -9},   {1000, -5},  {2000, 7},  {4000, -7},
                                    {8000, -6},  {16000, -10}, {20000, -15}};

// The preset file exactly as the launcher writes it: 16 lines, CR LF after each.
inline std::string PresetText(bool walk) {
  std::string text = "Device: all\r\nChannel: all\r\nPreamp: 0 DB\r\n";
  for (int i = 0; i < 13; ++i) {
    text += "Filter " + std::to_string(i + 1) + ": ON PK Fc " + std::to_string(kBands[i].frequency) +
            " Hz Gain " + std::to_string(walk ? kBands[i].walk_gain : 0) + " dB Q 1.41\r\n";
  }
  return text;
}

inline void WriteFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A fresh folder under the system's temporary folder, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("nimbo-eq-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The launcher's layout: config.txt including equalizer.txt.
  void WriteLauncherConfig(std::string_view equalizer) const {
    WriteFile(path_ / "config.txt", "Include: equalizer.txt\r\n");
    WriteFile(path_ / "equalizer.txt", equalizer);
  }

 private:
  std::filesystem::path path_;
};

// Collects the engine's debug lines for the lifetime of the object.
class CapturedLog {
 public:
  CapturedLog() {
    SetLogSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~CapturedLog() { SetLogSink({}); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  const std::vector<std::string>& lines() const { return lines_; }
  void clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
};

// Amplitude of the component at `frequency` in one channel of interleaved
// audio, over `count` frames from `first` (a single DFT bin; exact for a tone
// with a whole number of periods in the window).
inline double ToneAmplitude(const std::vector<float>& samples, std::size_t channels, std::size_t channel,
                            double sample_rate, double frequency, std::size_t first, std::size_t count) {
  std::complex<double> sum = 0.0;
  const double w = 2.0 * std::numbers::pi * frequency / sample_rate;
  for (std::size_t n = 0; n < count; ++n) {
    const double x = samples[(first + n) * channels + channel];
    sum += x * std::polar(1.0, -w * static_cast<double>(n));
  }
  return 2.0 * std::abs(sum) / static_cast<double>(count);
}

inline double ToDb(double linear) { return 20.0 * std::log10(linear); }

// Largest |y[n] - y[n-1]| in one channel over frames [first, last).
inline double MaxJump(const std::vector<float>& samples, std::size_t channels, std::size_t channel,
                      std::size_t first, std::size_t last) {
  double jump = 0.0;
  for (std::size_t n = std::max<std::size_t>(first, 1); n < last; ++n) {
    jump = std::max(jump, std::abs(static_cast<double>(samples[n * channels + channel]) -
                                   samples[(n - 1) * channels + channel]));
  }
  return jump;
}

}  // namespace nimbo::eqengine::test
