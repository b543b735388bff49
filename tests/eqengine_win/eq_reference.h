// What the Linux and the Windows engine tests share: the two probe signals,
// the band-gain measure, and the reference files the Linux renderer made
// (data/), which the Windows build compares its engine and its renderer with.
//
// The probe for sample comparison is built from integers only (noise from a
// linear congruential generator, triangle waves), so both systems produce
// the same input bit for bit whatever their maths library does.
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace nimbo::eqtest {

inline constexpr std::uint32_t kRate = 48000;
inline constexpr std::array<int, 13> kCentres = {10, 21, 42, 83, 166, 333, 577, 1000, 2000, 4000, 8000, 16000, 20000};
inline constexpr std::array<int, 13> kWalkGains = {-19, -18, -18, -19, -17, -14, -9, -5, 7, -7, -6, -10, -15};

// Each centre in turn as a stereo tone of amplitude 0.1 (far below the
// limiter), half a second to settle, then one second that is measured (a
// whole number of periods of every centre).
inline constexpr std::size_t kSettleFrames = kRate / 2;
inline constexpr std::size_t kMeasureFrames = kRate;
inline constexpr std::size_t kSegmentFrames = kSettleFrames + kMeasureFrames;
inline constexpr double kToneAmplitude = 0.1;

inline std::vector<float> BandToneSignal() {
  std::vector<float> samples(2 * kSegmentFrames * kCentres.size());
  for (std::size_t band = 0; band < kCentres.size(); ++band) {
    for (std::size_t n = 0; n < kSegmentFrames; ++n) {
      const double phase = 2.0 * std::numbers::pi * kCentres[band] * static_cast<double>(n) / kRate;
      const auto value = static_cast<float>(kToneAmplitude * std::sin(phase));
      const std::size_t frame = band * kSegmentFrames + n;
      samples[2 * frame] = value;
      samples[2 * frame + 1] = value;
    }
  }
  return samples;
}

// Gain in dB at each centre, measured on channel `channel` of the output of
// BandToneSignal, whose frame n is input frame n - `delay`.
inline std::array<double, 13> MeasureBandGains(const std::vector<float>& output, std::size_t delay,
                                               std::size_t channel = 0) {
  std::array<double, 13> gains{};
  for (std::size_t band = 0; band < kCentres.size(); ++band) {
    const std::size_t first = band * kSegmentFrames + kSettleFrames + delay;
    std::complex<double> sum = 0.0;
    const double w = 2.0 * std::numbers::pi * kCentres[band] / kRate;
    for (std::size_t n = 0; n < kMeasureFrames && (first + n) * 2 + channel < output.size(); ++n) {
      sum += static_cast<double>(output[(first + n) * 2 + channel]) * std::polar(1.0, -w * static_cast<double>(n));
    }
    const double amplitude = 2.0 * std::abs(sum) / static_cast<double>(kMeasureFrames);
    gains[band] = 20.0 * std::log10(amplitude / kToneAmplitude);
  }
  return gains;
}

// 0.25 s of stereo: a 220 Hz and a 1.9 kHz triangle under noise, the right
// channel a different mix, all from integer arithmetic.
inline std::vector<float> RenderProbeSignal() {
  constexpr std::size_t kFrames = kRate / 4;
  std::vector<float> samples(2 * kFrames);
  std::uint32_t state = 12345;
  const auto noise = [&state] {
    state = state * 1664525U + 1013904223U;
    return static_cast<float>(static_cast<std::int32_t>(state >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
  };
  const auto triangle = [](std::size_t n, std::size_t period) {
    const auto p = static_cast<float>(n % period) / static_cast<float>(period);  // exact for these periods
    return p < 0.5F ? 4.0F * p - 1.0F : 3.0F - 4.0F * p;
  };
  for (std::size_t n = 0; n < kFrames; ++n) {
    samples[2 * n] = 0.25F * triangle(n, 218) + 0.125F * triangle(n, 25) + 0.0625F * noise();
    samples[2 * n + 1] = 0.125F * triangle(n, 218) - 0.25F * triangle(n, 25) + 0.0625F * noise();
  }
  return samples;
}

// The launcher's walk preset file (16 lines, CR LF after each).
inline std::string WalkPresetText(bool walk = true) {
  std::string text = "Device: all\r\nChannel: all\r\nPreamp: 0 DB\r\n";
  for (std::size_t i = 0; i < kCentres.size(); ++i) {
    text += "Filter " + std::to_string(i + 1) + ": ON PK Fc " + std::to_string(kCentres[i]) + " Hz Gain " +
            std::to_string(walk ? kWalkGains[i] : 0) + " dB Q 1.41\r\n";
  }
  return text;
}

// data/walk_band_gains.txt: one "centre gain" line per band, as the Linux
// renderer measured them.
inline std::optional<std::array<double, 13>> ReadGainTable(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::array<double, 13> gains{};
  for (std::size_t band = 0; band < gains.size(); ++band) {
    int centre = 0;
    if (!(in >> centre >> gains[band]) || centre != kCentres[band]) return std::nullopt;
  }
  return gains;
}

inline std::string FormatGainTable(const std::array<double, 13>& gains) {
  std::ostringstream out;
  out.precision(6);
  out << std::fixed;
  for (std::size_t band = 0; band < gains.size(); ++band) out << kCentres[band] << ' ' << gains[band] << '\n';
  return out.str();
}

}  // namespace nimbo::eqtest
