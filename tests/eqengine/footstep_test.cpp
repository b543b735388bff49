// What the footstep boost is for, measured: the launcher's walk preset, read
// from its files, lifts a footstep band at 2 kHz out of low rumble and high
// hiss, and the cascade does exactly what its sections say.
#include <gtest/gtest.h>

#include "eqengine/processor.h"
#include "eq_test_util.h"

namespace nimbo::eqengine {
namespace {

std::vector<float> Render(const EqConfig& config, const std::vector<float>& in, std::size_t channels,
                          double rate) {
  EqProcessor processor(channels, rate, config);
  std::vector<float> out(in.size());
  constexpr std::size_t kBlock = 441;
  const std::size_t frames = in.size() / channels;
  for (std::size_t f = 0; f < frames; f += kBlock) {
    const std::size_t run = std::min(kBlock, frames - f);
    processor.Process(in.data() + f * channels, out.data() + f * channels, run);
  }
  return out;
}

class FootstepTest : public ::testing::Test {
 protected:
  EqConfig LoadPreset(bool walk) {
    folder_.WriteLauncherConfig(test::PresetText(walk));
    return LoadConfigFolder(folder_.path());
  }
  test::TempFolder folder_;
};

TEST_F(FootstepTest, MeasuredResponseMatchesTheCascadeAtEveryBandCentre) {
  // Mono and stereo take different paths through the cascade; the right
  // channel carries the inverted signal, so a mixed-up lane shows.
  for (const std::size_t channels : {1U, 2U}) {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
      for (const bool walk : {false, true}) {
        SCOPED_TRACE(std::to_string(channels) + " channel(s), " + std::to_string(rate) + (walk ? " walk" : " flat"));
        const EqConfig config = LoadPreset(walk);
        // All thirteen centres at once, each at -48 dBFS: far below the limiter.
        const auto frames = static_cast<std::size_t>(rate) * 2;
        constexpr double kAmplitude = 0.004;
        std::vector<float> in(frames * channels);
        for (std::size_t n = 0; n < frames; ++n) {
          double x = 0.0;
          for (const test::Band& band : test::kBands) {
            x += kAmplitude * std::sin(2.0 * std::numbers::pi * band.frequency * static_cast<double>(n) / rate);
          }
          for (std::size_t c = 0; c < channels; ++c) in[n * channels + c] = static_cast<float>(c == 0 ? x : -x);
        }
        const std::vector<float> out = Render(config, in, channels, rate);
        const Chain analytic(config, channels, rate);
        const auto second = static_cast<std::size_t>(rate);
        for (std::size_t c = 0; c < channels; ++c) {
          for (const test::Band& band : test::kBands) {
            SCOPED_TRACE(std::to_string(band.frequency) + " Hz, channel " + std::to_string(c));
            const double measured = test::ToDb(
                test::ToneAmplitude(out, channels, c, rate, band.frequency, second, second) / kAmplitude);
            const double expected = test::ToDb(analytic.MagnitudeAt(c, band.frequency));
            EXPECT_NEAR(measured, expected, 0.1);
            if (!walk) {
              EXPECT_NEAR(measured, 0.0, 0.1);
            }
          }
        }
        if (walk) {
          // The 2 kHz band is the only one the walk preset lifts.
          EXPECT_GT(analytic.MagnitudeAt(0, 2000.0), 1.0);
          EXPECT_LT(analytic.MagnitudeAt(0, 100.0), 0.1);
        }
      }
    }
  }
}

TEST_F(FootstepTest, WalkPresetLiftsFootstepsOutOfRumbleAndHiss) {
  constexpr double kRate = 48000.0;
  constexpr std::size_t kChannels = 2;
  constexpr std::size_t kFrames = 3 * 48000;
  // Footsteps: 60 ms bursts of 2 kHz every 400 ms; rumble: 100 Hz; hiss: an
  // 8 kHz tone over faint white noise.
  std::mt19937 random(11);
  std::uniform_real_distribution<double> noise(-0.004, 0.004);
  std::vector<float> scene(kFrames * kChannels);
  for (std::size_t n = 0; n < kFrames; ++n) {
    const double t = static_cast<double>(n) / kRate;
    const double step_t = std::fmod(t, 0.4);
    const double envelope = step_t < 0.06 ? 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * step_t / 0.06) : 0.0;
    const double footsteps = 0.2 * envelope * std::sin(2.0 * std::numbers::pi * 2000.0 * t);
    const double rumble = 0.2 * std::sin(2.0 * std::numbers::pi * 100.0 * t);
    const double hiss = 0.05 * std::sin(2.0 * std::numbers::pi * 8000.0 * t) + noise(random);
    for (std::size_t c = 0; c < kChannels; ++c) {
      scene[n * kChannels + c] = static_cast<float>(footsteps + rumble + (c == 0 ? hiss : -hiss));
    }
  }
  struct Levels {
    double footsteps, rumble, hiss;
  };
  const auto measure = [&](const std::vector<float>& audio, std::size_t channel) {
    const auto level = [&](double f) {
      return test::ToDb(test::ToneAmplitude(audio, kChannels, channel, kRate, f, 48000, 96000));
    };
    return Levels{level(2000.0), level(100.0), level(8000.0)};
  };
  const std::vector<float> flat = Render(LoadPreset(false), scene, kChannels, kRate);
  const std::vector<float> walk = Render(LoadPreset(true), scene, kChannels, kRate);
  for (std::size_t channel = 0; channel < kChannels; ++channel) {
    const Levels f = measure(flat, channel);
    const Levels w = measure(walk, channel);
    const double over_rumble = (w.footsteps - w.rumble) - (f.footsteps - f.rumble);
    const double over_hiss = (w.footsteps - w.hiss) - (f.footsteps - f.hiss);
    RecordProperty("footsteps_over_rumble_gain_db", std::to_string(over_rumble));
    RecordProperty("footsteps_over_hiss_gain_db", std::to_string(over_hiss));
    EXPECT_GE(over_rumble, 10.0);
    EXPECT_GE(over_hiss, 10.0);
    // The footsteps themselves get louder, not just everything else quieter.
    EXPECT_GT(w.footsteps, f.footsteps + 3.0);
  }
}

}  // namespace
}  // namespace nimbo::eqengine
