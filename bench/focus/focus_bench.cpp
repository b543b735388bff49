// Footstep focus, measured on a synthetic game mix (48 kHz stereo, from a
// fixed seed): footsteps (band-limited noise bursts shaped like a heel and a
// toe, 0.5-5 kHz, peaks near -40 dBFS, one every 0.5 s, panned across the
// field), gunfire and explosions (broadband, peaks near -3 dBFS, tails of
// 150-600 ms to -60 dB, at random times, some in bursts), ambience (steady
// pink noise, -45 dBFS RMS) and a music bed of slow chords (-36 dBFS RMS).
//
// The mix is rendered through four processings:
//   none      the mix as it is;
//   walk      the engine with the launcher's walk preset;
//   leveller  the walk preset, then a plain wideband leveller as players use
//             one today: an RMS detector (10 ms), 4:1 above -30 dBFS, 10 ms
//             attack, 200 ms release, linked channels, no look-ahead, and a
//             make-up gain that brings its integrated loudness to walk's;
//   focus     the engine with the walk preset and "Focus: ON".
//
// For every step, the footstep-to-masker ratio in the 0.5-5 kHz band over the
// step's window (its 90 ms, shifted by the processing's latency): the step's
// part is the output of the whole mix minus the output of the mix without
// that step, both through the same processing; the masker is the output of
// the mix without it. Each pair is rendered over the step's window with 1.5 s
// of the mix before it, so every detector starts from the state the mix has
// given it. Medians are printed over all steps, over the steps that start
// within 500 ms after the onset of a loud event, and over steps in quiet
// stretches (no loud event from 100 ms before to 1 s after the end of its
// tail); with the output's sample peak, its integrated loudness (ITU-R
// BS.1770-4, K-weighted, gated), the spread of the steady background's band
// level (ambience and music alone, 10 ms levels: how much a processing pumps
// it), the delay measured on an impulse, and the goals beside the figures.
//
//   nimbo-focus-bench [--smoke] [--csv FILE] [--seconds N] [--set NAME=VALUE]...
//
// --smoke renders 12 s and exits non-zero only when a goal's direction is
// wrong (focus no better than walk after loud events or in quiet stretches,
// or a peak above -1 dBFS). --csv writes the band level of each processing
// over a 5 s stretch with a gunshot and the steps after it
// (bench/focus/plot_focus.py draws it). --set changes one of the stage's
// numbers (FocusTuning in eqengine/focus.h, e.g. --set max_lift_db=9): the
// focus line is then rendered by the same parts the engine chains (the walk
// cascade, the stage with those numbers, the output limiter), for trying
// values without rebuilding.
#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "eqengine/biquad.h"
#include "eqengine/config.h"
#include "eqengine/focus.h"
#include "eqengine/limiter.h"
#include "eqengine/processor.h"

namespace {

using nimbo::eqengine::BiquadCoefficients;
using nimbo::eqengine::BiquadState;
using nimbo::eqengine::EqConfig;
using nimbo::eqengine::EqProcessor;
using nimbo::eqengine::FocusTuning;
using nimbo::eqengine::Tick;

constexpr double kRate = 48000.0;
constexpr std::size_t kChannels = 2;
constexpr std::uint32_t kSeed = 24;
constexpr double kStepSeconds = 0.09;
constexpr double kStepInterval = 0.5;
constexpr double kPrerollSeconds = 1.5;

// The launcher's walk preset, as its equalizer file writes it.
constexpr int kWalkGains[13] = {-19, -18, -18, -19, -17, -14, -9, -5, 7, -7, -6, -10, -15};
constexpr int kCentres[13] = {10, 21, 42, 83, 166, 333, 577, 1000, 2000, 4000, 8000, 16000, 20000};

EqConfig WalkConfig(bool focus) {
  std::string text = "Device: all\r\nChannel: all\r\nPreamp: 0 DB\r\n";
  for (int i = 0; i < 13; ++i) {
    text += "Filter " + std::to_string(i + 1) + ": ON PK Fc " + std::to_string(kCentres[i]) + " Hz Gain " +
            std::to_string(kWalkGains[i]) + " dB Q 1.41\r\n";
  }
  if (focus) text += "Focus: ON\r\n";
  return nimbo::eqengine::ParseConfigText(text, "equalizer.txt");
}

BiquadCoefficients Butterworth(double frequency, bool high, double q = std::numbers::sqrt2 / 2.0) {
  return nimbo::eqengine::PassCoefficients(kRate, frequency, high, q);
}

// The measuring band: 4th-order Butterworth high-pass at 500 Hz and
// low-pass at 5 kHz, per channel.
class BandFilter {
 public:
  BandFilter()
      : sections_{Butterworth(500, true, 0.5412), Butterworth(500, true, 1.3066), Butterworth(5000, false, 0.5412),
                  Butterworth(5000, false, 1.3066)} {}
  // Interleaved stereo in, interleaved stereo band out.
  std::vector<double> Apply(const std::vector<float>& in) {
    std::vector<double> out(in.size());
    BiquadState state[4][kChannels] = {};
    for (std::size_t i = 0; i < in.size(); ++i) {
      const std::size_t c = i % kChannels;
      double v = in[i];
      for (int s = 0; s < 4; ++s) v = Tick(sections_[s], state[s][c], v);
      out[i] = v;
    }
    return out;
  }

 private:
  BiquadCoefficients sections_[4];
};

struct Step {
  std::size_t start = 0;        // frame
  std::vector<float> stem;      // interleaved
};

struct LoudEvent {
  std::size_t start = 0;
  std::size_t end = 0;  // the end of its tail
};

struct Mix {
  std::vector<float> samples;  // interleaved, without the steps
  std::vector<float> background;  // the ambience and the music alone
  std::vector<Step> steps;
  std::vector<LoudEvent> events;
  std::size_t frames = 0;

  std::vector<float> Window(std::size_t from, std::size_t to, int without_step) const {
    std::vector<float> out(samples.begin() + static_cast<std::ptrdiff_t>(from * kChannels),
                           samples.begin() + static_cast<std::ptrdiff_t>(to * kChannels));
    for (std::size_t k = 0; k < steps.size(); ++k) {
      if (static_cast<int>(k) == without_step) continue;
      const Step& step = steps[k];
      const std::size_t length = step.stem.size() / kChannels;
      if (step.start >= to || step.start + length <= from) continue;
      for (std::size_t f = std::max(step.start, from); f < std::min(step.start + length, to); ++f) {
        for (std::size_t c = 0; c < kChannels; ++c) {
          out[(f - from) * kChannels + c] += step.stem[(f - step.start) * kChannels + c];
        }
      }
    }
    return out;
  }
};

double Peak(const std::vector<float>& x) {
  double peak = 0.0;
  for (const float v : x) peak = std::max(peak, static_cast<double>(std::fabs(v)));
  return peak;
}

void Normalise(std::vector<float>& x, double peak) {
  const double scale = peak / std::max(Peak(x), 1e-12);
  for (float& v : x) v = static_cast<float>(v * scale);
}

Mix MakeMix(double seconds) {
  std::mt19937 random(kSeed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Mix mix;
  mix.frames = static_cast<std::size_t>(seconds * kRate);
  mix.samples.assign(mix.frames * kChannels, 0.0F);

  // Ambience: steady pink noise (equal energy per octave, as wind, rain and
  // distant hum together are), independent per channel, -45 dBFS RMS.
  {
    // Pink from white: three first-order sections spread over the band
    // (P. Kellet's economy filter, within 0.5 dB of -3 dB/octave).
    double state[kChannels][3] = {};
    std::vector<double> amb(mix.samples.size());
    double power = 0.0;
    for (std::size_t i = 0; i < amb.size(); ++i) {
      double* p = state[i % kChannels];
      const double white = noise(random);
      p[0] = 0.99765 * p[0] + white * 0.0990460;
      p[1] = 0.96300 * p[1] + white * 0.2965164;
      p[2] = 0.57000 * p[2] + white * 1.0526913;
      const double s = p[0] + p[1] + p[2] + white * 0.1848;
      amb[i] = s;
      power += s * s;
    }
    const double scale = std::pow(10.0, -45.0 / 20.0) / std::sqrt(power / static_cast<double>(amb.size()));
    for (std::size_t i = 0; i < amb.size(); ++i) mix.samples[i] += static_cast<float>(amb[i] * scale);
  }
  // Music bed: a chord every 2 s (three partials each of a few notes), soft
  // attack, about -36 dBFS RMS.
  {
    constexpr double kChords[4][3] = {{220.0, 277.2, 329.6}, {196.0, 246.9, 293.7}, {174.6, 220.0, 261.6}, {196.0, 246.9, 311.1}};
    const double amplitude = std::pow(10.0, -36.0 / 20.0) / std::sqrt(3 * 1.75 / 2.0);
    for (std::size_t f = 0; f < mix.frames; ++f) {
      const double t = static_cast<double>(f) / kRate;
      const int chord = static_cast<int>(t / 2.0) % 4;
      const double into = std::fmod(t, 2.0);
      const double envelope = std::min(1.0, into / 0.05) * (0.6 + 0.4 * std::exp(-into / 0.7));
      double v = 0.0;
      for (const double note : kChords[chord]) {
        for (int h = 1; h <= 3; ++h) v += std::sin(2.0 * std::numbers::pi * note * h * t) / (h * h);
      }
      for (std::size_t c = 0; c < kChannels; ++c) mix.samples[f * kChannels + c] += static_cast<float>(amplitude * envelope * v);
    }
  }
  mix.background = mix.samples;
  // Loud events: gunshots (single or a burst of 3-5, 90-120 ms apart) and
  // explosions (darker, longer tails), every 1.5-6 s; the first one early so
  // that a short run has some.
  {
    double t = 1.2;
    while (t < seconds - 0.8) {
      const bool explosion = uniform(random) < 0.3;
      const int shots = explosion ? 1 : (uniform(random) < 0.4 ? 3 + static_cast<int>(uniform(random) * 3) : 1);
      const double tail = explosion ? 0.35 + 0.25 * uniform(random) : 0.15 + 0.2 * uniform(random);
      const double spacing = 0.09 + 0.03 * uniform(random);
      const std::size_t event_start = static_cast<std::size_t>(t * kRate);
      std::size_t event_end = event_start;
      for (int s = 0; s < shots; ++s) {
        const std::size_t start = static_cast<std::size_t>((t + s * spacing) * kRate);
        const auto length = static_cast<std::size_t>(tail * kRate);
        const double tau = tail / std::log(1000.0);  // -60 dB at the tail's end
        std::vector<float> shot(length * kChannels);
        double dark[kChannels] = {};
        const double darkness = explosion ? 0.08 : 0.6;
        for (std::size_t f = 0; f < length; ++f) {
          const double u = static_cast<double>(f) / kRate;
          const double envelope = std::min(1.0, u / 0.0005) * std::exp(-u / tau);
          for (std::size_t c = 0; c < kChannels; ++c) {
            dark[c] += darkness * (noise(random) - dark[c]);
            shot[f * kChannels + c] = static_cast<float>(envelope * dark[c]);
          }
        }
        Normalise(shot, std::pow(10.0, (-3.0 - (s > 0 ? 1.0 : 0.0)) / 20.0));
        for (std::size_t f = 0; f < length && start + f < mix.frames; ++f) {
          for (std::size_t c = 0; c < kChannels; ++c) mix.samples[(start + f) * kChannels + c] += shot[f * kChannels + c];
        }
        event_end = std::max(event_end, start + length);
      }
      mix.events.push_back(LoudEvent{event_start, event_end});
      t += 1.5 + 4.5 * uniform(random);
    }
  }
  // Footsteps: a heel and, 35 ms later, a softer toe; band-limited noise,
  // peaks at -40 dBFS; one every 0.5 s, panned slowly across the field.
  {
    const BiquadCoefficients shape[4] = {Butterworth(600, true), Butterworth(600, true), Butterworth(4000, false),
                                         Butterworth(4000, false)};
    const auto length = static_cast<std::size_t>(kStepSeconds * kRate);
    for (double t = 0.25; t + kStepSeconds < seconds; t += kStepInterval) {
      Step step;
      step.start = static_cast<std::size_t>(t * kRate);
      std::vector<double> mono(length);
      BiquadState state[4] = {};
      for (std::size_t f = 0; f < length; ++f) {
        const double u = static_cast<double>(f) / kRate;
        double envelope = std::min(1.0, u / 0.002) * std::exp(-u / 0.012);
        if (u >= 0.035) envelope += 0.6 * std::min(1.0, (u - 0.035) / 0.002) * std::exp(-(u - 0.035) / 0.015);
        double v = noise(random) * envelope;
        for (int s = 0; s < 4; ++s) v = Tick(shape[s], state[s], v);
        mono[f] = v;
      }
      const double pan = 0.5 + 0.45 * std::sin(2.0 * std::numbers::pi * t / 7.0);  // 0 left, 1 right
      const double gains[2] = {std::cos(pan * std::numbers::pi / 2.0), std::sin(pan * std::numbers::pi / 2.0)};
      step.stem.resize(length * kChannels);
      for (std::size_t f = 0; f < length; ++f) {
        for (std::size_t c = 0; c < kChannels; ++c) step.stem[f * kChannels + c] = static_cast<float>(mono[f] * gains[c]);
      }
      Normalise(step.stem, std::pow(10.0, -40.0 / 20.0));
      mix.steps.push_back(std::move(step));
    }
  }
  return mix;
}

// ITU-R BS.1770-4 integrated loudness at 48 kHz (LUFS): K-weighting, 400 ms
// blocks every 100 ms, -70 LUFS absolute gate and -10 LU relative gate.
double IntegratedLoudness(const std::vector<float>& x) {
  const BiquadCoefficients shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                                 0.73248077421585};
  const BiquadCoefficients high_pass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
  const std::size_t frames = x.size() / kChannels;
  std::vector<double> power(frames, 0.0);
  for (std::size_t c = 0; c < kChannels; ++c) {
    BiquadState a;
    BiquadState b;
    for (std::size_t f = 0; f < frames; ++f) {
      const double v = Tick(high_pass, b, Tick(shelf, a, x[f * kChannels + c]));
      power[f] += v * v;
    }
  }
  const auto block = static_cast<std::size_t>(0.4 * kRate);
  const auto hop = static_cast<std::size_t>(0.1 * kRate);
  std::vector<double> blocks;
  for (std::size_t start = 0; start + block <= frames; start += hop) {
    double sum = 0.0;
    for (std::size_t f = start; f < start + block; ++f) sum += power[f];
    blocks.push_back(sum / static_cast<double>(block));
  }
  const auto loudness = [](double mean) { return -0.691 + 10.0 * std::log10(std::max(mean, 1e-20)); };
  const auto gated_mean = [&](double gate) {
    double sum = 0.0;
    std::size_t count = 0;
    for (const double z : blocks) {
      if (loudness(z) > gate) {
        sum += z;
        ++count;
      }
    }
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
  };
  const double relative = loudness(gated_mean(-70.0)) - 10.0;
  return loudness(gated_mean(std::max(-70.0, relative)));
}

// The reference leveller (see the top of the file), after the walk preset.
std::vector<float> Level(const std::vector<float>& in, double makeup_db) {
  const double detector = 1.0 - std::exp(-1.0 / (0.010 * kRate));
  const double attack = 1.0 - std::exp(-1.0 / (0.010 * kRate));
  const double release = 1.0 - std::exp(-1.0 / (0.200 * kRate));
  const double makeup = std::pow(10.0, makeup_db / 20.0);
  std::vector<float> out(in.size());
  double mean_square = 0.0;
  double gain_db = 0.0;
  for (std::size_t f = 0; f < in.size() / kChannels; ++f) {
    double power = 0.0;
    for (std::size_t c = 0; c < kChannels; ++c) power += static_cast<double>(in[f * kChannels + c]) * in[f * kChannels + c];
    mean_square += (power / kChannels - mean_square) * detector;
    const double level_db = 10.0 * std::log10(std::max(mean_square, 1e-15));
    const double target = level_db > -30.0 ? -(level_db + 30.0) * (1.0 - 1.0 / 4.0) : 0.0;
    gain_db += (target - gain_db) * (target < gain_db ? attack : release);
    const double gain = std::pow(10.0, gain_db / 20.0) * makeup;
    for (std::size_t c = 0; c < kChannels; ++c) out[f * kChannels + c] = static_cast<float>(in[f * kChannels + c] * gain);
  }
  return out;
}

enum class Processing { None, Walk, Leveller, Focus };
constexpr Processing kProcessings[] = {Processing::None, Processing::Walk, Processing::Leveller, Processing::Focus};
constexpr const char* kNames[] = {"none", "walk", "leveller", "focus"};

struct Renderer {
  EqConfig walk = WalkConfig(false);
  EqConfig focus = WalkConfig(true);
  double leveller_makeup_db = 0.0;
  double engine_seconds[2] = {0.0, 0.0};  // walk, focus
  std::optional<FocusTuning> tuning;      // --set: the parts chained by hand

  std::vector<float> Tuned(const std::vector<float>& in) const {
    nimbo::eqengine::Chain chain(walk, kChannels, kRate);
    nimbo::eqengine::Focus focus_stage(kChannels, kRate, *tuning);
    nimbo::eqengine::Limiter limiter(kChannels, kRate);
    std::vector<double> block;
    std::vector<float> out(in.size());
    constexpr std::size_t kPeriod = 480;
    for (std::size_t f = 0; f < in.size() / kChannels; f += kPeriod) {
      const std::size_t run = std::min(kPeriod, in.size() / kChannels - f);
      block.assign(in.begin() + static_cast<std::ptrdiff_t>(f * kChannels),
                   in.begin() + static_cast<std::ptrdiff_t>((f + run) * kChannels));
      chain.Process(block.data(), run);
      focus_stage.Process(block.data(), run);
      limiter.Process(block.data(), out.data() + f * kChannels, run);
    }
    return out;
  }

  std::vector<float> Engine(const EqConfig& config, const std::vector<float>& in, double* seconds = nullptr) const {
    EqProcessor processor(kChannels, kRate, config);
    std::vector<float> out(in.size());
    constexpr std::size_t kPeriod = 480;
    const std::clock_t started = std::clock();
    for (std::size_t f = 0; f < in.size() / kChannels; f += kPeriod) {
      const std::size_t run = std::min(kPeriod, in.size() / kChannels - f);
      processor.Process(in.data() + f * kChannels, out.data() + f * kChannels, run);
    }
    if (seconds != nullptr) *seconds = static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
    return out;
  }

  std::vector<float> Render(Processing processing, const std::vector<float>& in, double* seconds = nullptr) const {
    switch (processing) {
      case Processing::None: return in;
      case Processing::Walk: return Engine(walk, in, seconds);
      case Processing::Leveller: return Level(Engine(walk, in), leveller_makeup_db);
      case Processing::Focus: return tuning ? Tuned(in) : Engine(focus, in, seconds);
    }
    return in;
  }
};

std::size_t ImpulseDelay(const Renderer& renderer, Processing processing) {
  std::vector<float> in(static_cast<std::size_t>(0.5 * kRate) * kChannels, 0.0F);
  const std::size_t at = static_cast<std::size_t>(0.25 * kRate);
  for (std::size_t c = 0; c < kChannels; ++c) in[at * kChannels + c] = 0.01F;
  const std::vector<float> out = renderer.Render(processing, in);
  std::size_t best = 0;
  for (std::size_t f = 0; f < out.size() / kChannels; ++f) {
    if (std::fabs(out[f * kChannels]) > std::fabs(out[best * kChannels])) best = f;
  }
  return best - at;
}

// How much the steady background's band level moves: the spread (standard
// deviation, dB) of its 10 ms band levels after the processing. A stage that
// pumps the ambience spreads it.
double BackgroundSpread(const Renderer& renderer, Processing processing, const std::vector<float>& background) {
  const std::vector<double> band = BandFilter().Apply(renderer.Render(processing, background));
  const auto hop = static_cast<std::size_t>(0.01 * kRate) * kChannels;
  std::vector<double> levels;
  for (std::size_t i = static_cast<std::size_t>(kRate) * kChannels; i + hop <= band.size(); i += hop) {
    double sum = 0.0;
    for (std::size_t k = i; k < i + hop; ++k) sum += band[k] * band[k];
    levels.push_back(10.0 * std::log10(std::max(sum / static_cast<double>(hop), 1e-20)));
  }
  double mean = 0.0;
  for (const double l : levels) mean += l;
  mean /= static_cast<double>(levels.size());
  double variance = 0.0;
  for (const double l : levels) variance += (l - mean) * (l - mean);
  return std::sqrt(variance / static_cast<double>(levels.size()));
}

double Median(std::vector<double> v) {
  if (v.empty()) return std::nan("");
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double ToDb(double gain) { return 20.0 * std::log10(std::max(gain, 1e-12)); }

struct Figures {
  double all = 0.0;
  double after_loud = 0.0;
  double quiet = 0.0;
  double peak_db = 0.0;
  double loudness = 0.0;
  double spread = 0.0;
  std::size_t delay = 0;
};

enum class StepClass { AfterLoud, Quiet, Other };

StepClass Classify(const Mix& mix, const Step& step) {
  const auto frames = [](double s) { return static_cast<std::size_t>(s * kRate); };
  bool quiet = true;
  for (const LoudEvent& event : mix.events) {
    if (step.start >= event.start && step.start < event.start + frames(0.5)) return StepClass::AfterLoud;
    if (step.start + frames(0.1) >= event.start && step.start < event.end + frames(1.0)) quiet = false;
  }
  return quiet ? StepClass::Quiet : StepClass::Other;
}

// Writes the band level (5 ms RMS, dBFS) of each processing over the 5 s
// around the first single loud event with steps after it.
void WriteCsv(const char* path, const Mix& mix, const std::vector<std::vector<float>>& outputs,
              const std::vector<std::size_t>& delays) {
  std::size_t from = 0;
  for (const LoudEvent& event : mix.events) {
    if (event.end - event.start < static_cast<std::size_t>(0.5 * kRate)) {
      from = event.start > static_cast<std::size_t>(kRate) ? event.start - static_cast<std::size_t>(kRate) : 0;
      break;
    }
  }
  const std::size_t to = std::min(mix.frames, from + static_cast<std::size_t>(5 * kRate));
  std::ofstream out(path);
  out << "time_s";
  for (const char* name : kNames) out << "," << name << "_dbfs";
  out << ",step\n";
  std::vector<std::vector<double>> bands;
  for (const auto& output : outputs) {
    std::vector<float> window(output.begin() + static_cast<std::ptrdiff_t>(from * kChannels),
                              output.begin() + static_cast<std::ptrdiff_t>(to * kChannels));
    bands.push_back(BandFilter().Apply(window));
  }
  const auto hop = static_cast<std::size_t>(0.005 * kRate);
  for (std::size_t f = 0; f + hop <= to - from; f += hop) {
    out << static_cast<double>(f + from) / kRate;
    for (std::size_t p = 0; p < bands.size(); ++p) {
      double sum = 0.0;
      const std::size_t shift = std::min(delays[p], f);  // each line aligned to the input
      for (std::size_t i = (f + delays[p] - shift) * kChannels; i < (f + delays[p] - shift + hop) * kChannels && i < bands[p].size(); ++i) {
        sum += bands[p][i] * bands[p][i];
      }
      out << "," << 10.0 * std::log10(std::max(sum / static_cast<double>(hop * kChannels), 1e-15));
    }
    int step_here = 0;
    for (const Step& step : mix.steps) {
      if (step.start >= f + from && step.start < f + from + hop) step_here = 1;
    }
    out << "," << step_here << "\n";
  }
}

// "name=value" for one of FocusTuning's numbers.
bool Set(std::optional<FocusTuning>& tuning, const char* text) {
  static constexpr std::pair<const char*, double FocusTuning::*> kFields[] = {
      {"band_low_hz", &FocusTuning::band_low_hz},       {"band_high_hz", &FocusTuning::band_high_hz},
      {"band_attack", &FocusTuning::band_attack},       {"band_release", &FocusTuning::band_release},
      {"floor_rise", &FocusTuning::floor_rise}, {"floor_smooth", &FocusTuning::floor_smooth}, {"longest_step", &FocusTuning::longest_step}, {"after_loud", &FocusTuning::after_loud},         {"floor_fall", &FocusTuning::floor_fall},
      {"lift_onset_db", &FocusTuning::lift_onset_db},   {"lift_per_db", &FocusTuning::lift_per_db},
      {"max_lift_db", &FocusTuning::max_lift_db},       {"lift_attack", &FocusTuning::lift_attack},
      {"lift_release", &FocusTuning::lift_release},     {"quiet_band_db", &FocusTuning::quiet_band_db},
      {"clear_threshold_db", &FocusTuning::clear_threshold_db}, {"clear_ratio", &FocusTuning::clear_ratio},
      {"clear_attack", &FocusTuning::clear_attack},     {"clear_release", &FocusTuning::clear_release},
      {"makeup_db", &FocusTuning::makeup_db}};
  const char* equals = std::strchr(text, '=');
  if (equals == nullptr) return false;
  const std::string name(text, equals);
  for (const auto& [field, member] : kFields) {
    if (name == field) {
      if (!tuning) tuning.emplace();
      (*tuning).*member = std::atof(equals + 1);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  std::optional<FocusTuning> tuning;
  const char* csv = nullptr;
  double seconds = 60.0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
      seconds = 12.0;
    } else if (std::strcmp(argv[i], "--csv") == 0 && i + 1 < argc) {
      csv = argv[++i];
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::max(5.0, std::atof(argv[++i]));
    } else if (std::strcmp(argv[i], "--set") == 0 && i + 1 < argc && Set(tuning, argv[i + 1])) {
      ++i;
    } else {
      std::fprintf(stderr, "usage: %s [--smoke] [--csv FILE] [--seconds N]\n", argv[0]);
      return 2;
    }
  }
  const Mix mix = MakeMix(seconds);
  const std::vector<float> full = mix.Window(0, mix.frames, -1);
  Renderer renderer;
  renderer.tuning = tuning;

  // Whole renders: peak, loudness, the leveller's make-up and the cost.
  std::vector<std::vector<float>> outputs;
  Figures figures[4];
  const double walk_loudness = IntegratedLoudness(renderer.Render(Processing::Walk, full));
  renderer.leveller_makeup_db = walk_loudness - IntegratedLoudness(Level(renderer.Render(Processing::Walk, full), 0.0));
  for (const Processing p : kProcessings) {
    const auto index = static_cast<std::size_t>(p);
    outputs.push_back(renderer.Render(p, full));
    figures[index].peak_db = ToDb(Peak(outputs.back()));
    figures[index].loudness = IntegratedLoudness(outputs.back());
    figures[index].delay = ImpulseDelay(renderer, p);
    figures[index].spread = BackgroundSpread(renderer, p, mix.background);
  }

  // The cost: the engine's processor time over the whole mix, with focus and
  // without, the best of three renders each (taken in turns, so that a busy
  // machine slows both alike).
  renderer.engine_seconds[0] = renderer.engine_seconds[1] = 1e9;
  for (int round = 0; round < 3; ++round) {
    double seconds_taken = 0.0;
    renderer.Engine(renderer.walk, full, &seconds_taken);
    renderer.engine_seconds[0] = std::min(renderer.engine_seconds[0], seconds_taken);
    renderer.Engine(renderer.focus, full, &seconds_taken);
    renderer.engine_seconds[1] = std::min(renderer.engine_seconds[1], seconds_taken);
  }

  // Per step: the pair of renders around it.
  const auto step_frames = static_cast<std::size_t>(kStepSeconds * kRate);
  const auto preroll = static_cast<std::size_t>(kPrerollSeconds * kRate);
  std::vector<double> ratios[4][3];  // [processing][all, after loud, quiet]
  std::vector<double> after_onset;   // per step after a loud event: seconds since its onset
  std::vector<bool> in_event;        // and whether the event (its last tail) still sounds at the step
  std::size_t counts[3] = {0, 0, 0};
  for (std::size_t k = 0; k < mix.steps.size(); ++k) {
    const Step& step = mix.steps[k];
    const StepClass type = Classify(mix, step);
    if (type == StepClass::AfterLoud) {
      double since = 1e9;
      for (const LoudEvent& event : mix.events) {
        if (step.start >= event.start) since = std::min(since, static_cast<double>(step.start - event.start) / kRate);
      }
      after_onset.push_back(since);
      in_event.push_back(std::any_of(mix.events.begin(), mix.events.end(), [&](const LoudEvent& event) {
        return step.start >= event.start && step.start < event.end;
      }));
    }
    ++counts[0];
    if (type != StepClass::Other) ++counts[type == StepClass::AfterLoud ? 1 : 2];
    const std::size_t from = step.start > preroll ? step.start - preroll : 0;
    const std::size_t to = std::min(mix.frames, step.start + step_frames + 200);
    const std::vector<float> with = mix.Window(from, to, -1);
    const std::vector<float> without = mix.Window(from, to, static_cast<int>(k));
    for (const Processing p : kProcessings) {
      const auto index = static_cast<std::size_t>(p);
      const std::vector<double> a = BandFilter().Apply(renderer.Render(p, with));
      const std::vector<double> b = BandFilter().Apply(renderer.Render(p, without));
      const std::size_t begin = step.start - from + figures[index].delay;
      const std::size_t end = std::min(begin + step_frames, to - from);
      double signal = 0.0;
      double masker = 0.0;
      for (std::size_t i = begin * kChannels; i < end * kChannels; ++i) {
        signal += (a[i] - b[i]) * (a[i] - b[i]);
        masker += b[i] * b[i];
      }
      const double ratio = 10.0 * std::log10(std::max(signal, 1e-30) / std::max(masker, 1e-30));
      ratios[index][0].push_back(ratio);
      if (type == StepClass::AfterLoud) ratios[index][1].push_back(ratio);
      if (type == StepClass::Quiet) ratios[index][2].push_back(ratio);
    }
  }
  for (const Processing p : kProcessings) {
    const auto index = static_cast<std::size_t>(p);
    figures[index].all = Median(ratios[index][0]);
    figures[index].after_loud = Median(ratios[index][1]);
    figures[index].quiet = Median(ratios[index][2]);
  }

  const Figures& walk = figures[1];
  const Figures& leveller = figures[2];
  const Figures& focus = figures[3];
  std::printf("Footstep focus bench: %.0f s at 48 kHz stereo, seed %u; %zu steps (%zu within 500 ms after a loud "
              "event, %zu in quiet stretches), %zu loud events; leveller make-up %+.1f dB\n\n",
              seconds, kSeed, counts[0], counts[1], counts[2], mix.events.size(), renderer.leveller_makeup_db);
  std::printf("footstep-to-masker ratio, median (dB)   |  output\n");
  std::printf("%-9s %8s %11s %8s   | %9s %10s %10s %9s\n", "", "all", "after loud", "quiet", "peak dBFS", "loudness",
              "bg spread", "delay");
  for (const Processing p : kProcessings) {
    const Figures& f = figures[static_cast<std::size_t>(p)];
    std::printf("%-9s %8.1f %11.1f %8.1f   | %9.1f %6.1f LUFS %7.2f dB %4zu fr (%.2f ms)\n",
                kNames[static_cast<std::size_t>(p)], f.all, f.after_loud, f.quiet, f.peak_db, f.loudness, f.spread, f.delay,
                static_cast<double>(f.delay) / kRate * 1e3);
  }
  const double cost = renderer.engine_seconds[1] / renderer.engine_seconds[0];
  struct Goal {
    const char* what;
    double value;
    const char* target;
    int met;  // 1 met, 0 not met, -1 a figure without a goal
  };
  const Goal goals[] = {
      {"after loud: focus - walk", focus.after_loud - walk.after_loud, ">= +10 dB", focus.after_loud - walk.after_loud >= 10.0},
      {"after loud: focus - leveller", focus.after_loud - leveller.after_loud, ">= +4 dB",
       focus.after_loud - leveller.after_loud >= 4.0},
      {"quiet: focus - walk", focus.quiet - walk.quiet, ">= +3 dB", focus.quiet - walk.quiet >= 3.0},
      {"all steps: focus - walk", focus.all - walk.all, ">= +6 dB", focus.all - walk.all >= 6.0},
      {"focus peak (dBFS)", focus.peak_db, "<= -1 dBFS", focus.peak_db <= -1.0 + 1e-9},
      {"focus delay - walk delay (frames)", static_cast<double>(focus.delay) - static_cast<double>(walk.delay), "0",
       focus.delay == walk.delay},
      {"loudness: focus - walk (LU)", focus.loudness - walk.loudness, "within +-2",
       std::fabs(focus.loudness - walk.loudness) <= 2.0},
      {"engine time: focus / walk", cost, "<= 2x", cost <= 2.0},
      {"background spread: focus - walk (dB)", focus.spread - walk.spread, "(figure)", -1},
  };
  std::printf("\n%-36s %9s   %-11s %s\n", "goal", "reached", "target", "");
  for (const Goal& goal : goals) {
    std::printf("%-36s %+9.2f   %-11s %s\n", goal.what, goal.value, goal.target,
                goal.met < 0 ? "" : goal.met > 0 ? "met" : "NOT MET");
  }
  std::printf("(engine processor time over the whole mix, best of 3: walk %.1f ms, focus %.1f ms)\n",
              renderer.engine_seconds[0] * 1e3, renderer.engine_seconds[1] * 1e3);

  // Why the steps after loud events gain little: each of them, with how far
  // the loud event's tail still covers it (walk's ratio) and what focus made
  // of it.
  std::printf("\nsteps within 500 ms after a loud event: ms after its onset, still in it (a burst or a tail),\n"
              "ratio (dB) walk -> focus\n");
  for (std::size_t i = 0; i < after_onset.size(); ++i) {
    std::printf("  %4.0f ms  %-8s %6.1f -> %6.1f  (%+.1f)\n", after_onset[i] * 1e3, in_event[i] ? "in it" : "after it",
                ratios[1][1][i], ratios[3][1][i], ratios[3][1][i] - ratios[1][1][i]);
  }

  if (csv != nullptr) {
    std::vector<std::size_t> delays;
    for (const Figures& f : figures) delays.push_back(f.delay);
    WriteCsv(csv, mix, outputs, delays);
    std::printf("level over time written to %s\n", csv);
  }
  if (smoke) {
    // Only the directions: the figures of a short mix are too few for the
    // goals' sizes.
    bool ok = true;
    if (!(focus.after_loud > walk.after_loud)) {
      std::printf("FAIL: focus is no better than walk for the steps after loud events\n");
      ok = false;
    }
    if (!(focus.quiet >= walk.quiet)) {
      std::printf("FAIL: focus is worse than walk in quiet stretches\n");
      ok = false;
    }
    if (!(focus.peak_db <= -1.0 + 1e-9)) {
      std::printf("FAIL: focus output peaks above -1 dBFS\n");
      ok = false;
    }
    if (counts[1] == 0 || counts[2] == 0) {
      std::printf("FAIL: the short mix has no step after a loud event or none in a quiet stretch\n");
      ok = false;
    }
    return ok ? 0 : 1;
  }
  return 0;
}
