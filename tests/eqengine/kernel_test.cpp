// The fast paths of the audio path against the plain computation they stand
// for: the stereo cascade's kernels against section-by-section filtering, the
// idle limiter's shortcut against frame-by-frame limiting, and the
// processor's floating-point mode handed back to its caller unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "eqengine/biquad.h"
#include "eqengine/limiter.h"
#include "eqengine/processor.h"
#include "eqengine/sample_loops.h"
#include "eqengine/stereo_cascade.h"
#include "eq_test_util.h"

namespace nimbo::eqengine {
namespace {

constexpr double kRate = 48000.0;

// Random peaking sections over the audible range, some boosting, some cutting,
// some very narrow at low frequencies (poles close to the unit circle, where
// rounding matters most).
std::vector<BiquadCoefficients> RandomSections(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> octave(std::log2(10.0), std::log2(22000.0));
  std::uniform_real_distribution<double> gain(-20.0, 12.0);
  std::uniform_real_distribution<double> q(0.3, 6.0);
  std::vector<BiquadCoefficients> sections;
  while (sections.size() < count) {
    if (const auto c = PeakingCoefficients(kRate, std::exp2(octave(random)), gain(random), q(random))) {
      sections.push_back(*c);
    }
  }
  return sections;
}

// Different noise in each channel, so that a swapped or shifted lane shows.
std::vector<double> StereoNoise(std::size_t frames, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> dist(-0.5, 0.5);
  std::vector<double> out(2 * frames);
  for (std::size_t n = 0; n < frames; ++n) {
    out[2 * n] = dist(random);
    out[2 * n + 1] = 0.3 * std::sin(0.01 * static_cast<double>(n)) + 0.5 * dist(random);
  }
  return out;
}

// The cascade as written down: each channel through each section in turn.
std::vector<double> Reference(const std::vector<BiquadCoefficients>& sections, double gain,
                              const std::vector<double>& in) {
  std::vector<double> out(in.size());
  for (std::size_t c = 0; c < 2; ++c) {
    std::vector<BiquadState> state(sections.size());
    for (std::size_t n = 0; n < in.size() / 2; ++n) {
      double v = in[2 * n + c] * gain;
      for (std::size_t s = 0; s < sections.size(); ++s) v = Tick(sections[s], state[s], v);
      out[2 * n + c] = v;
    }
  }
  return out;
}

enum class Kernel { Portable, Dispatched };

struct CascadeCase {
  std::size_t sections;
  std::size_t block;
};

TEST(EqStereoCascade, BothKernelsComputeTheCascadeInAnyBlockSize) {
  // Section counts around the wide kernel's pairs and its register-held
  // chunk of 16; blocks shorter than the pipeline, odd and long.
  const CascadeCase cases[] = {{0, 480}, {1, 1},  {1, 480},  {2, 3},   {3, 5},   {4, 2},  {13, 1},
                               {13, 7},  {13, 480}, {14, 13}, {16, 64}, {17, 9}, {33, 100}, {40, 512}};
  constexpr std::size_t kFrames = 2400;
  const std::vector<double> in = StereoNoise(kFrames, 3);
  for (const Kernel kernel : {Kernel::Portable, Kernel::Dispatched}) {
    for (const CascadeCase& c : cases) {
      SCOPED_TRACE(std::string(kernel == Kernel::Portable ? "portable" : "dispatched") + ", " +
                   std::to_string(c.sections) + " sections, blocks of " + std::to_string(c.block));
      const std::vector<BiquadCoefficients> sections = RandomSections(c.sections, static_cast<unsigned>(c.sections));
      const std::vector<double> expected = Reference(sections, 0.8, in);
      StereoCascade cascade(sections, 0.8);
      std::vector<double> out = in;
      for (std::size_t f = 0; f < kFrames; f += c.block) {
        const std::size_t run = std::min(c.block, kFrames - f);
        if (kernel == Kernel::Portable) {
          cascade.ProcessPortable(out.data() + 2 * f, run);
        } else {
          cascade.Process(out.data() + 2 * f, run);
        }
      }
      double worst = 0.0;
      std::size_t worst_at = 0;
      for (std::size_t i = 0; i < out.size(); ++i) {
        const double error = std::abs(out[i] - expected[i]);
        if (!(error <= worst)) {
          worst = error;
          worst_at = i;
        }
      }
      // Only rounding may differ (the wide kernel fuses multiply and add).
      EXPECT_LT(worst, 1e-9) << "at sample " << worst_at;
    }
  }
}

TEST(EqStereoCascade, ProcessorOutputIsTheSameWithAndWithoutWideKernels) {
  const EqConfig walk = ParseConfigText(test::PresetText(true), "equalizer.txt");
  std::vector<float> in(2 * 24000);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> dist(-0.4F, 0.4F);
  for (float& x : in) x = dist(random);
  std::vector<float> outputs[2];
  for (const bool wide : {true, false}) {
    AllowWideKernels(wide);
    EqProcessor processor(2, kRate, walk);
    std::vector<float>& out = outputs[wide ? 0 : 1];
    out.resize(in.size());
    for (std::size_t f = 0; f < 24000; f += 441) {
      const std::size_t run = std::min<std::size_t>(441, 24000 - f);
      processor.Process(in.data() + 2 * f, out.data() + 2 * f, run);
    }
  }
  AllowWideKernels(true);
  double energy = 0.0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    ASSERT_NEAR(outputs[0][i], outputs[1][i], 1e-6) << i;
    energy += static_cast<double>(outputs[0][i]) * outputs[0][i];
  }
  EXPECT_GT(energy, 1.0);  // the comparison is of real output, not of silence
}

TEST(EqProcessor, CallersFloatingPointModeIsLeftAsItWas) {
  // Denormal flushing is switched on for the filters only; the host's own
  // arithmetic after the call must still produce denormal numbers.
  EqProcessor processor(2, kRate, ParseConfigText(test::PresetText(true), "equalizer.txt"));
  std::vector<float> buffer(2 * 480, 0.25F);
  processor.Process(buffer.data(), buffer.data(), 480);
  volatile double tiny = std::numeric_limits<double>::min();
  volatile double divisor = 4.0;
  const double denormal = tiny / divisor;
  EXPECT_GT(denormal, 0.0);
  EXPECT_LT(denormal, std::numeric_limits<double>::min());
  // The output path itself does not flush: denormal float input passes the
  // flat configuration unchanged.
  EqProcessor flat(1, kRate, {});
  std::vector<float> quiet(4000, std::numeric_limits<float>::denorm_min() * 3.0F);
  std::vector<float> out(quiet.size());
  flat.Process(quiet.data(), out.data(), quiet.size());
  EXPECT_EQ(out.back(), quiet.front());
}

TEST(EqSampleLoops, CleanInputSilencesOnlyNonFiniteSamplesAtEveryPosition) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float max = std::numeric_limits<float>::max();
  const float denormal = std::numeric_limits<float>::denorm_min();
  // Odd length, so the bad values land both in full vectors and in the tail.
  const std::vector<float> in = {0.5F, -inf, max, nan, -max, denormal, -0.0F, inf, 1e-30F, -nan, 0.25F};
  for (std::size_t offset = 0; offset < 4; ++offset) {
    const std::vector<float> part(in.begin() + static_cast<std::ptrdiff_t>(offset), in.end());
    std::vector<float> clean(part.size(), 9.0F);
    std::vector<double> wide(part.size(), 9.0);
    CleanInput(part.data(), clean.data(), wide.data(), part.size());
    for (std::size_t i = 0; i < part.size(); ++i) {
      const float expected = std::isfinite(part[i]) ? part[i] : 0.0F;
      EXPECT_EQ(clean[i], expected) << offset << "/" << i;
      EXPECT_EQ(wide[i], static_cast<double>(expected)) << offset << "/" << i;
    }
  }
}

TEST(EqSampleLoops, AllWithinSeesAnySampleOverTheLimit) {
  for (std::size_t size : {1U, 2U, 5U, 8U}) {
    for (std::size_t at = 0; at < size; ++at) {
      for (const double over : {0.900001, -0.900001, 1e300}) {
        std::vector<double> samples(size, -0.9);
        samples[at] = over;
        EXPECT_FALSE(AllWithin(samples.data(), size, 0.9)) << size << " " << at << " " << over;
        samples[at] = 0.9;
        EXPECT_TRUE(AllWithin(samples.data(), size, 0.9)) << size << " " << at;
      }
    }
  }
}

// Quiet stretches long enough for the limiter to recover fully and go idle
// (the release takes some 27000 frames to come back to exactly 1), bursts over the
// ceiling that start and end at awkward places, and one sample just over.
std::vector<double> LimiterScene(std::size_t frames) {
  std::vector<double> in(2 * frames);
  for (std::size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / kRate;
    double amplitude = 0.5;
    if ((n >= 2000 && n < 2100) || (n >= 40011 && n < 46000) || (n >= 100000 && n < 100003)) amplitude = 3.0;
    in[2 * n] = amplitude * std::sin(2.0 * std::numbers::pi * 300.0 * t);
    in[2 * n + 1] = amplitude * 0.7 * std::sin(2.0 * std::numbers::pi * 1100.0 * t);
  }
  in[2 * 80000 + 1] = 0.8913;  // just over the ceiling, once
  return in;
}

TEST(EqLimiter, OutputAndGainDoNotDependOnHowTheStreamIsCut) {
  constexpr std::size_t kFrames = 130000;
  const std::vector<double> in = LimiterScene(kFrames);
  const auto run = [&](std::size_t block, std::vector<double>* gains) {
    Limiter limiter(2, kRate);
    std::vector<float> out(in.size());
    for (std::size_t f = 0; f < kFrames; f += block) {
      const std::size_t count = std::min(block, kFrames - f);
      limiter.Process(in.data() + 2 * f, out.data() + 2 * f, count);
      if (gains != nullptr) gains->push_back(limiter.gain());
    }
    return out;
  };
  // In one call the limiter sees the bursts in its block and takes the
  // frame-by-frame path throughout: the reference.
  const std::vector<float> whole = run(kFrames, nullptr);
  std::vector<double> frame_gains;
  const std::vector<float> one_by_one = run(1, &frame_gains);
  // Limiting happened, even for the one sample just over the ceiling, and the
  // quiet stretches came through unchanged.
  EXPECT_LT(*std::min_element(frame_gains.begin(), frame_gains.end()), 0.5);
  EXPECT_LT(frame_gains[80000 + 72], 1.0);
  EXPECT_EQ(frame_gains[35000], 1.0);
  EXPECT_EQ(whole[2 * 35000], static_cast<float>(in[2 * (35000 - 72)]));
  for (const std::size_t block : {1U, 2U, 7U, 71U, 72U, 73U, 144U, 480U, 4096U}) {
    SCOPED_TRACE(block);
    std::vector<double> gains;
    const std::vector<float> out = block == 1 ? one_by_one : run(block, &gains);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], whole[i]) << "sample " << i;
    for (std::size_t b = 0; b < gains.size(); ++b) {
      const std::size_t last = std::min((b + 1) * block, kFrames) - 1;
      ASSERT_EQ(gains[b], frame_gains[last]) << "block " << b;
    }
  }
}

}  // namespace
}  // namespace nimbo::eqengine
