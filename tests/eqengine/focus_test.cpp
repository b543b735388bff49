// Footstep focus ("Focus: ON", eqengine/focus.h): its line in the
// configuration, and the engine with it on over a table of signals, rates
// and channel counts: finite output under the limiter's ceiling, an image
// that does not move, no delay beyond the limiter's, steps lifted over
// ambience, steady sound left steady, loud events let go quickly, and the
// switch on and off crossfaded like any configuration change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "eqengine/config.h"
#include "eqengine/focus.h"
#include "eqengine/limiter.h"
#include "eqengine/processor.h"
#include "eq_test_util.h"

namespace nimbo::eqengine {
namespace {

EqConfig Walk(bool focus) {
  return ParseConfigText(test::PresetText(true) + (focus ? "Focus: ON\r\n" : ""), "equalizer.txt");
}

std::vector<float> Render(EqProcessor& processor, const std::vector<float>& in) {
  std::vector<float> out(in.size());
  const std::size_t channels = processor.channels();
  const std::size_t frames = in.size() / channels;
  // An odd period, so block edges fall everywhere.
  constexpr std::size_t kPeriod = 441;
  for (std::size_t f = 0; f < frames; f += kPeriod) {
    const std::size_t run = std::min(kPeriod, frames - f);
    processor.Process(in.data() + f * channels, out.data() + f * channels, run);
  }
  return out;
}

std::vector<float> Render(const EqConfig& config, const std::vector<float>& in, std::size_t channels, double rate) {
  EqProcessor processor(channels, rate, config);
  return Render(processor, in);
}

TEST(FocusConfig, TheLineTurnsFocusOnOrOffAndAnythingElseIsSkipped) {
  struct Case {
    const char* text;
    const char* device;
    bool focus;
    const char* logged;  // a debug line that must appear, or ""
  };
  const Case cases[] = {
      {"Focus: ON\n", "", true, ""},
      {"  focus :  on  \r\n", "", true, ""},
      {"Focus: ON\nFocus: OFF\n", "", false, ""},
      {"Focus: OFF\nFocus: ON\n", "", true, ""},
      {"Focus: maybe\n", "", false, "Focus is neither ON nor OFF, skipped"},
      {"Focus:\n", "", false, "Focus is neither ON nor OFF, skipped"},
      {"Focus: ON ON\n", "", false, "Focus is neither ON nor OFF, skipped"},
      {"Focus: ON\nFocus: sometimes\n", "", true, "Focus is neither ON nor OFF, skipped"},
      // Only the lines for the device the engine runs on apply.
      {"Device: Headset\nFocus: ON\n", "Speakers (Realtek)", false, ""},
      {"Device: speakers\nFocus: ON\n", "Speakers (Realtek)", true, ""},
      // Whatever channel selection comes before it, focus takes every channel.
      {"Channel: L\nFocus: ON\n", "", true, ""},
      {"Focuses: ON\n", "", false, "unknown line 'Focuses', skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test::CapturedLog log;
    const EqConfig config = ParseConfigText(c.text, "equalizer.txt", ParseOptions{.device = c.device});
    EXPECT_EQ(config.focus, c.focus);
    EXPECT_EQ(config.IsPassThrough(), !c.focus) << "a configuration with focus on changes the sound";
    if (*c.logged != '\0') {
      EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(),
                              [&](const std::string& line) { return line.find(c.logged) != std::string::npos; }));
    }
  }
  // The line adds the stage and leaves the equalizer's stages as they were.
  const EqConfig with = Walk(true);
  const EqConfig without = Walk(false);
  EXPECT_TRUE(with.focus);
  EXPECT_FALSE(without.focus);
  EXPECT_EQ(with.stages, without.stages);
}

// The test signals, mono, at `rate`: `seconds` long.
enum class Signal { Silence, Tone, Steps, GunshotThenSteps, FullScaleNoise };

std::vector<double> Make(Signal signal, double rate, double seconds, std::uint32_t seed = 7) {
  const auto frames = static_cast<std::size_t>(rate * seconds);
  std::vector<double> x(frames, 0.0);
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  const auto step_at = [&](double start, double peak) {
    // A noise burst of 60 ms with a 2 ms rise and a 12 ms decay.
    const auto first = static_cast<std::size_t>(start * rate);
    for (std::size_t n = 0; n < static_cast<std::size_t>(0.06 * rate) && first + n < frames; ++n) {
      const double t = static_cast<double>(n) / rate;
      x[first + n] += peak * std::clamp(noise(random) / 3.0, -1.0, 1.0) * std::min(1.0, t / 0.002) * std::exp(-t / 0.012);
    }
  };
  switch (signal) {
    case Signal::Silence:
      break;
    case Signal::Tone:
      for (std::size_t n = 0; n < frames; ++n) x[n] = 0.03 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n) / rate);
      break;
    case Signal::Steps:
      for (double t = 0.1; t < seconds; t += 0.25) step_at(t, 0.01);
      break;
    case Signal::GunshotThenSteps: {
      // -3 dBFS peaks, a 300 ms tail, then steps from 100 ms after it.
      for (std::size_t n = 0; n < static_cast<std::size_t>(0.3 * rate); ++n) {
        const double t = static_cast<double>(n) / rate;
        x[static_cast<std::size_t>(0.05 * rate) + n] = 0.7 * std::clamp(noise(random) / 3.0, -1.0, 1.0) * std::exp(-t / 0.043);
      }
      for (double t = 0.45; t < seconds; t += 0.15) step_at(t, 0.01);
      break;
    }
    case Signal::FullScaleNoise:
      for (double& v : x) v = std::clamp(noise(random), -1.0, 1.0);
      break;
  }
  return x;
}

TEST(FocusSignals, OutputIsFiniteUnderTheCeilingAndTheImageDoesNotMove) {
  // Each channel carries the same signal at a power-of-two weight (scaling
  // by one is exact in floating point): with every gain linked, each output
  // channel must be exactly its weight times the first, and channels with
  // the same input exactly the same.
  const double ceiling = Limiter(1, 48000.0).ceiling();
  for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
    for (const std::size_t channels : {1U, 2U, 3U, 6U, 8U}) {
      for (const Signal signal : {Signal::Silence, Signal::Tone, Signal::Steps, Signal::GunshotThenSteps,
                                  Signal::FullScaleNoise}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channel(s), signal " +
                     std::to_string(static_cast<int>(signal)));
        const std::vector<double> mono = Make(signal, rate, 1.0);
        std::vector<double> weights(channels);
        for (std::size_t c = 0; c < channels; ++c) weights[c] = (c % 3 == 1) ? 0.5 : (c % 3 == 2) ? 0.25 : 1.0;
        std::vector<float> in(mono.size() * channels);
        for (std::size_t n = 0; n < mono.size(); ++n) {
          for (std::size_t c = 0; c < channels; ++c) in[n * channels + c] = static_cast<float>(mono[n] * weights[c]);
        }
        const std::vector<float> out = Render(Walk(true), in, channels, rate);
        double peak = 0.0;
        bool finite = true;
        std::size_t image_moved = 0;
        for (std::size_t n = 0; n < mono.size(); ++n) {
          const double first = out[n * channels];
          for (std::size_t c = 0; c < channels; ++c) {
            const double y = out[n * channels + c];
            finite = finite && std::isfinite(y);
            peak = std::max(peak, std::abs(y));
            if (std::abs(y - first * weights[c]) > 1e-9) ++image_moved;
          }
        }
        EXPECT_TRUE(finite);
        EXPECT_LE(peak, ceiling + 1e-6);
        EXPECT_EQ(image_moved, 0U) << "a channel's gain differed from the others'";
        if (signal == Signal::Silence) {
          EXPECT_EQ(peak, 0.0);
        }
      }
    }
  }
}

TEST(FocusSignals, AnImpulseComesOutAfterTheLimitersLookAheadAndNoLater) {
  for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
    for (const double amplitude : {0.01, 0.9}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, impulse of " + std::to_string(amplitude));
      const auto at = static_cast<std::size_t>(0.3 * rate);
      std::vector<float> in(static_cast<std::size_t>(0.6 * rate) * 2, 0.0F);
      in[at * 2] = in[at * 2 + 1] = static_cast<float>(amplitude);
      EqProcessor with(2, rate, Walk(true));
      EqProcessor without(2, rate, Walk(false));
      const std::vector<float> a = Render(with, in);
      const std::vector<float> b = Render(without, in);
      ASSERT_EQ(with.latency_frames(), without.latency_frames());
      const auto first_sound = [](const std::vector<float>& out) {
        std::size_t n = 0;
        while (n < out.size() / 2 && out[n * 2] == 0.0F) ++n;
        return n;
      };
      const auto loudest = [](const std::vector<float>& out) {
        std::size_t best = 0;
        for (std::size_t n = 0; n < out.size() / 2; ++n) {
          if (std::abs(out[n * 2]) > std::abs(out[best * 2])) best = n;
        }
        return best;
      };
      EXPECT_EQ(first_sound(a), at + with.latency_frames());
      EXPECT_EQ(loudest(a), loudest(b));
    }
  }
}

// The energy in the 0.5-5 kHz band (two 2nd-order sections each way) of
// interleaved audio over frames [first, last), all channels.
double BandEnergy(const std::vector<float>& x, std::size_t channels, double rate, std::size_t first, std::size_t last) {
  const auto section = [rate](double f, bool high) {
    const double w = 2.0 * std::numbers::pi * f / rate;
    const double alpha = std::sin(w) / std::numbers::sqrt2;
    const double a0 = 1.0 + alpha;
    const double cosw = std::cos(w);
    BiquadCoefficients c;
    c.b0 = (high ? 1.0 + cosw : 1.0 - cosw) / 2.0 / a0;
    c.b1 = (high ? -(1.0 + cosw) : 1.0 - cosw) / a0;
    c.b2 = c.b0;
    c.a1 = -2.0 * cosw / a0;
    c.a2 = (1.0 - alpha) / a0;
    return c;
  };
  const BiquadCoefficients high = section(500.0, true);
  const BiquadCoefficients low = section(5000.0, false);
  double energy = 0.0;
  for (std::size_t c = 0; c < channels; ++c) {
    BiquadState s1;
    BiquadState s2;
    for (std::size_t n = 0; n < last; ++n) {
      const double v = Tick(low, s2, Tick(high, s1, x[n * channels + c]));
      if (n >= first) energy += v * v;
    }
  }
  return energy;
}

TEST(FocusBehaviour, StepsOverAmbienceAreLiftedAtEveryRate) {
  // Steps (-40 dBFS peaks) over steady noise, the steps' part measured as the
  // output with them minus the output without them: with focus the steps
  // stand well above where the equalizer alone leaves them.
  for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    constexpr double kSeconds = 4.0;
    const std::vector<double> steps = Make(Signal::Steps, rate, kSeconds, 11);
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 0.002);  // -54 dBFS
    std::vector<float> with(steps.size() * 2);
    std::vector<float> without(steps.size() * 2);
    for (std::size_t n = 0; n < steps.size(); ++n) {
      for (std::size_t c = 0; c < 2; ++c) {
        const double ambience = noise(random);
        without[n * 2 + c] = static_cast<float>(ambience);
        with[n * 2 + c] = static_cast<float>(ambience + steps[n]);
      }
    }
    double ratio_db[2] = {};
    for (const bool focus : {false, true}) {
      const std::vector<float> a = Render(Walk(focus), with, 2, rate);
      const std::vector<float> b = Render(Walk(focus), without, 2, rate);
      std::vector<float> difference(a.size());
      for (std::size_t i = 0; i < a.size(); ++i) difference[i] = a[i] - b[i];
      // From the second second on, every detector settled.
      const auto first = static_cast<std::size_t>(rate);
      ratio_db[focus ? 1 : 0] = 10.0 * std::log10(BandEnergy(difference, 2, rate, first, steps.size()) /
                                                  BandEnergy(b, 2, rate, first, steps.size()));
    }
    EXPECT_GT(ratio_db[1] - ratio_db[0], 4.0) << "walk " << ratio_db[0] << " dB, focus " << ratio_db[1] << " dB";
  }
}

TEST(FocusBehaviour, SteadySoundIsLeftSteadyAtTheMakeUpGain) {
  // A steady tone below the clearing threshold: focus raises it by its
  // make-up gain and holds it there (no lift, no pumping).
  const FocusTuning tuning;
  for (const double rate : {44100.0, 96000.0, 192000.0}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    const std::vector<double> tone = Make(Signal::Tone, rate, 2.0);
    std::vector<float> in(tone.size() * 2);
    for (std::size_t n = 0; n < tone.size(); ++n) in[n * 2] = in[n * 2 + 1] = static_cast<float>(tone[n]);
    const std::vector<float> a = Render(Walk(true), in, 2, rate);
    const std::vector<float> b = Render(Walk(false), in, 2, rate);
    const auto block = static_cast<std::size_t>(rate / 100.0);  // 10 whole periods of 1 kHz
    double lowest = 1e9;
    double highest = -1e9;
    for (std::size_t first = static_cast<std::size_t>(rate * 0.5); first + block <= tone.size(); first += block) {
      const double gain = test::ToDb(test::ToneAmplitude(a, 2, 0, rate, 1000.0, first, block) /
                                     test::ToneAmplitude(b, 2, 0, rate, 1000.0, first, block));
      lowest = std::min(lowest, gain);
      highest = std::max(highest, gain);
    }
    EXPECT_NEAR(lowest, tuning.makeup_db, 0.1);
    EXPECT_NEAR(highest, tuning.makeup_db, 0.1);
  }
}

TEST(FocusBehaviour, ALoudEventIsTurnedDownAndLetGoSoonAfterItEnds) {
  for (const double rate : {44100.0, 192000.0}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    Focus focus(2, rate);
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 0.3);
    const auto frames = [rate](double seconds) { return static_cast<std::size_t>(seconds * rate); };
    std::vector<double> block;
    const auto play = [&](double seconds, double level) {
      block.assign(frames(seconds) * 2, 0.0);
      for (double& v : block) v = std::clamp(noise(random) * level, -1.0, 1.0);
      focus.Process(block.data(), frames(seconds));
    };
    play(0.5, 0.003);  // ambience
    EXPECT_EQ(focus.clear_db(), 0.0);
    play(0.1, 1.0);  // gunfire
    EXPECT_LT(focus.clear_db(), -6.0);
    EXPECT_LT(focus.lift_db(), 0.1) << "a loud event was lifted";
    play(0.25, 0.003);
    EXPECT_EQ(focus.clear_db(), 0.0) << "still turned down 250 ms after the loud event";
  }
}

TEST(FocusHandOver, TurningFocusOnAndOffIsCrossfadedWithoutAClick) {
  constexpr double kRate = 48000.0;
  const std::vector<double> tone = Make(Signal::Tone, kRate, 3.0);
  std::vector<float> in(tone.size() * 2);
  for (std::size_t n = 0; n < tone.size(); ++n) in[n * 2] = in[n * 2 + 1] = static_cast<float>(tone[n]);
  EqProcessor processor(2, kRate, Walk(false));
  std::vector<float> out(in.size());
  const auto second = static_cast<std::size_t>(kRate);
  processor.Process(in.data(), out.data(), second);
  processor.SetConfig(Walk(true));
  processor.Process(in.data() + second * 2, out.data() + second * 2, second);
  processor.SetConfig(Walk(false));
  processor.Process(in.data() + 2 * second * 2, out.data() + 2 * second * 2, second);

  const auto block = static_cast<std::size_t>(kRate / 100.0);
  const auto level = [&](std::size_t first) { return test::ToneAmplitude(out, 2, 0, kRate, 1000.0, first, block); };
  const double off = level(second / 2);
  const double on = level(second + second / 2);
  EXPECT_NEAR(test::ToDb(on / off), FocusTuning{}.makeup_db, 0.1) << "focus was not heard";
  EXPECT_NEAR(test::ToDb(level(2 * second + second / 2) / off), 0.0, 0.1) << "focus did not go off";
  // A 1 kHz tone of amplitude A moves by at most A * 2 pi f / rate per
  // frame; no frame of either switch may move more than the louder state's.
  const double steady_jump = test::MaxJump(out, 2, 0, second + second / 2, second + second / 2 + block);
  const double switch_jump = std::max(test::MaxJump(out, 2, 0, second - block, second + 4 * block),
                                      test::MaxJump(out, 2, 0, 2 * second - block, 2 * second + 4 * block));
  EXPECT_LE(switch_jump, steady_jump * 1.05);
  // And the change is spread over the crossfade, not made at once.
  const double early = level(second);  // the first 10 ms after the change: mid-fade
  EXPECT_GT(early, off * 1.05);
  EXPECT_LT(early, on * 0.95);
}

}  // namespace
}  // namespace nimbo::eqengine
