// nimbo-eq-bench-sox [SECONDS]
//
// The whole-file render of nimbo-eq-render against sox applying the same
// equalization (the walk preset: preamp and 13 peaking filters) to the same
// file, side by side: wall time of each (best of three runs) and their ratio,
// then the level each output gives every band centre, and the difference.
//
// sox's "equalizer" effect is the same cookbook peaking filter; its width
// given with the suffix "q" is the quality factor itself, so "Q 1.41" maps to
// "1.41q". The input is 16-bit stereo 48 kHz holding one tone per band centre
// at -34 dBFS, so no limiter or clipping is involved; both write 32-bit float.
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr int kPreampDb = 0;
constexpr int kGains[13] = {-19, -18, -18, -19, -17, -14, -9, -5, 7, -7, -6, -10, -15};
constexpr int kCentres[13] = {10, 21, 42, 83, 166, 333, 577, 1000, 2000, 4000, 8000, 16000, 20000};
constexpr double kToneAmplitude = 0.02;

bool WriteInput(const fs::path& path, int seconds) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  std::vector<float> block(2 * kRate);
  for (int s = 0; s < seconds; ++s) {
    for (int n = 0; n < kRate; ++n) {
      double x = 0.0;
      for (const int f : kCentres) x += kToneAmplitude * std::sin(2.0 * std::numbers::pi * f * n / kRate);
      block[2 * n] = static_cast<float>(x);
      block[2 * n + 1] = static_cast<float>(-x);
    }
    sf_writef_float(file, block.data(), kRate);
  }
  sf_close(file);
  return true;
}

std::vector<float> ReadLeft(const fs::path& path, sf_count_t first, sf_count_t count) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<float> frames(static_cast<std::size_t>(count * info.channels));
  sf_seek(file, first, SEEK_SET);
  const sf_count_t got = sf_readf_float(file, frames.data(), count);
  sf_close(file);
  std::vector<float> left(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)));
  for (std::size_t n = 0; n < left.size(); ++n) left[n] = frames[n * static_cast<std::size_t>(info.channels)];
  return left;
}

double LevelDb(const std::vector<float>& x, double f) {
  std::complex<double> sum = 0.0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    sum += static_cast<double>(x[n]) * std::polar(1.0, -2.0 * std::numbers::pi * f * static_cast<double>(n) / kRate);
  }
  return 20.0 * std::log10(2.0 * std::abs(sum) / static_cast<double>(x.size()) / kToneAmplitude);
}

// Best wall time of three runs, in seconds; negative when the command fails.
double Time(const std::string& command) {
  double best = 1e300;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1.0;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 60;
  const fs::path render = fs::absolute(fs::path(argv[0])).parent_path() / "nimbo-eq-render";
  std::random_device random;
  const fs::path dir = fs::temp_directory_path() / ("nimbo-eq-bench-" + std::to_string(random()));
  fs::create_directories(dir / "config");
  std::ofstream(dir / "config" / "config.txt", std::ios::binary) << "Include: equalizer.txt\r\n";
  std::string sox_effects = "gain " + std::to_string(kPreampDb);
  {
    std::ofstream eq(dir / "config" / "equalizer.txt", std::ios::binary);
    eq << "Device: all\r\nChannel: all\r\nPreamp: " << kPreampDb << " DB\r\n";
    for (int i = 0; i < 13; ++i) {
      eq << "Filter " << i + 1 << ": ON PK Fc " << kCentres[i] << " Hz Gain " << kGains[i] << " dB Q 1.41\r\n";
      sox_effects += " equalizer " + std::to_string(kCentres[i]) + " 1.41q " + std::to_string(kGains[i]);
    }
  }
  const fs::path in = dir / "in.wav";
  if (!WriteInput(in, seconds)) {
    std::fprintf(stderr, "cannot write %s\n", in.c_str());
    return 1;
  }
  const fs::path ours = dir / "engine.wav";
  const fs::path theirs = dir / "sox.wav";
  const double engine_s = Time(render.string() + " " + in.string() + " " + ours.string() + " " + (dir / "config").string());
  const double sox_s = Time("sox -q " + in.string() + " -e floating-point -b 32 " + theirs.string() + " " + sox_effects);
  if (engine_s < 0 || sox_s < 0) {
    std::fprintf(stderr, "a render failed (engine %.3f s, sox %.3f s)\n", engine_s, sox_s);
    return 1;
  }
  std::printf("whole-file render, %d s stereo 48 kHz 16-bit, walk preset (13 peaking filters)\n", seconds);
  std::printf("  nimbo-eq-render  %8.3f s\n  sox              %8.3f s\n  speed-up         %8.2fx (goal >= 3x)\n\n",
              engine_s, sox_s, sox_s / engine_s);

  const std::vector<float> a = ReadLeft(ours, kRate, kRate);
  const std::vector<float> b = ReadLeft(theirs, kRate, kRate);
  double worst = 0.0;
  std::printf("  band centre   engine dB     sox dB   difference\n");
  for (const int f : kCentres) {
    const double la = LevelDb(a, f);
    const double lb = LevelDb(b, f);
    worst = std::max(worst, std::abs(la - lb));
    std::printf("  %8d Hz  %9.3f  %9.3f  %9.3f\n", f, la, lb, la - lb);
  }
  std::printf("  largest difference %.3f dB (goal <= 0.5 dB)\n", worst);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
